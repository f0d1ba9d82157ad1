/*
 * Opens the SQLite database and wraps its handle in a catalogue, whose figures about the whole
 * database are read from that handle.
 */
#include "db/sqlite_catalogue.h"

#include <utility>

namespace kivo::db {

Result<std::unique_ptr<SqliteCatalogue>> OpenSqliteCatalogue(const std::string& path) {
  auto db = Open(path);
  if (!db) return Fail(std::move(db).error());
  return std::make_unique<SqliteCatalogue>(std::move(*db));
}

uint64_t SqliteCatalogue::WriteGeneration() const {
  // The db:: matters: the bare name would find this member, which takes no argument.
  return db::WriteGeneration(*db_);
}

size_t SqliteCatalogue::MaxSearchBytes() const {
  return db::MaxSearchBytes(*db_);
}

Result<std::unique_ptr<Catalogue::AssetLease>> SqliteCatalogue::LockAsset(const std::string&) {
  return std::make_unique<AssetLease>();
}

}  // namespace kivo::db
