// The SQLite catalogue (db/db.h) behind the Catalogue interface
// (db/catalogue.h): the operations of db/operations.h on the one handle
// this owns.
#pragma once

#include <memory>
#include <string>

#include "db/db.h"
#include "db/sql_catalogue.h"
#include "db/sqlite_backend.h"

namespace kivo::db {

class SqliteCatalogue final : public SqlCatalogue {
 public:
  explicit SqliteCatalogue(std::unique_ptr<DB> db) : db_(std::move(db)), backend_(*db_) {}

  // The handle, for what only SQLite offers (query plans, the tests).
  DB& handle() { return *db_; }

  uint64_t WriteGeneration() const override;
  size_t MaxSearchBytes() const override;
  // The database file is this process's alone (it holds the writer), so a
  // lease holds nothing: the process's own lock of the asset suffices.
  Result<std::unique_ptr<AssetLease>> LockAsset(const std::string& id) override;

 private:
  Backend& backend() override { return backend_; }

  const std::unique_ptr<DB> db_;
  SqliteBackend backend_;  // on db_
};

// Opens the database file at path as db::Open does; errors as there.
Result<std::unique_ptr<SqliteCatalogue>> OpenSqliteCatalogue(const std::string& path);

}  // namespace kivo::db
