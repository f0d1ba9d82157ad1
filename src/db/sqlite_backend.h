// SQLite behind db/backend.h: the catalogue's writer and readers (notes 1
// to 5 of db/db.h), for the operations of db/operations.h.
#pragma once

#include <memory>
#include <new>
#include <optional>

#include "db/backend.h"
#include "db/internal.h"

namespace kivo::db {

// A connection of the catalogue: one that it takes (the writer, or a
// reader from the pool) and gives back at its end, or one that the caller
// holds already and keeps.
class SqliteSession final : public Session {
 public:
  SqliteSession(DB& db, bool write);
  explicit SqliteSession(Conn& held) : conn_(&held) {}
  ~SqliteSession() override;

  Dialect dialect() const override { return Dialect::kSqlite; }
  bool Holds(std::initializer_list<std::string_view>) const override { return true; }
  Result<Rows> Query(std::string_view context, const Sql& sql,
                     std::span<const Arg> values) override;
  Status Begin() override;
  Status Commit() override;
  Result<ListingPlan> PlanListing(const AssetQuery& q, ListingRead read) override;
  void AddSearch(const std::string& search, const ListingPlan& plan,
                 std::vector<std::string>& conds, std::vector<Value>& values) override;

  // Begins a read transaction: every statement after it sees one state.
  // Failure: "begin read tx: %w".
  Status BeginSnapshot();

 private:
  // The connection taken, built in place (a Conn does not move) and ended
  // by the destructor, after the transactions (note 5); or null.
  alignas(Conn) unsigned char owned_[sizeof(Conn)];
  bool owns_ = false;
  Conn* conn_;
  std::optional<ReadTransaction> snapshot_;
  std::optional<Transaction> tx_;
};

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(DB& db) : db_(db) {}

  bool Holds(std::initializer_list<std::string_view>) const override { return true; }
  Result<std::unique_ptr<Session>> Read(std::string_view context, bool snapshot) override;
  Result<std::unique_ptr<Session>> Write(std::string_view context) override;

 private:
  DB& db_;
};

}  // namespace kivo::db
