// PostgreSQL behind db/backend.h, on a pool of connections (db/pg/pg.h),
// for the operations of db/operations.h.
#pragma once

#include <memory>
#include <optional>

#include "db/backend.h"
#include "db/pg/pg.h"

namespace kivo::db {

// Whether PostgreSQL's text can hold s: UTF-8 (the connection's encoding)
// without a NUL byte (note 7 of db/pg/pg_catalogue.h).
bool PgHoldable(std::string_view s);

// A connection leased from the pool for one operation, or one that the
// caller holds already and keeps.
class PgSession final : public Session {
 public:
  explicit PgSession(pg::Pool::Lease lease) : lease_(std::move(lease)), conn_(&**lease_) {}
  explicit PgSession(pg::Connection& held) : conn_(&held) {}

  Dialect dialect() const override { return Dialect::kPostgres; }
  bool Holds(std::initializer_list<std::string_view> keys) const override;
  Result<Rows> Query(std::string_view context, const Sql& sql,
                     std::span<const Arg> values) override;
  Status Begin() override;
  Status Commit() override;
  Result<Rows> Stream(std::string_view context, const Sql& sql, std::span<const Arg> values,
                      int batch) override;
  bool ReadsListsByBatch(const AssetQuery& q) const override { return !q.search.empty(); }
  bool MergesMembershipsInOrder() const override { return false; }
  void AddSearch(const std::string& search, const ListingPlan& plan,
                 std::vector<std::string>& conds, std::vector<Value>& values) override;
  void AddBound(const ListPosition& p, std::string_view cmp, std::vector<std::string>& conds,
                std::vector<Value>& values) override;

  // Begins the read transaction of a snapshot: REPEATABLE READ, so that
  // every statement sees the state the first one saw, and READ ONLY, so
  // that a write there fails as on SQLite's readers. Failure: "begin read
  // tx: %w".
  Status BeginSnapshot();

  pg::Connection& conn() { return *conn_; }

 private:
  // Member order is release order in reversed: the transaction ends, then
  // the connection goes back.
  std::optional<pg::Pool::Lease> lease_;
  pg::Connection* conn_;
  std::optional<pg::Transaction> tx_;
  int cursors_ = 0;  // declared in this session
};

class PgBackend final : public Backend {
 public:
  explicit PgBackend(pg::Pool& pool) : pool_(pool) {}

  bool Holds(std::initializer_list<std::string_view> keys) const override;
  Result<std::unique_ptr<Session>> Read(std::string_view context, bool snapshot) override;
  Result<std::unique_ptr<Session>> Write(std::string_view context) override;

  // The session of Read(snapshot) with its type, for what only PostgreSQL
  // runs on it (a listing's server-side cursor).
  Result<std::unique_ptr<PgSession>> Snapshot();

 private:
  pg::Pool& pool_;
};

}  // namespace kivo::db
