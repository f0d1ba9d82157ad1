/*
 * Inserts, lists, fetches and deletes rows of asset_versions, addressed by asset id and version
 * number. Each function holds a connection for one statement: the two that write take Lock, the
 * two that read take LockReader. Rows become records through ScanVersion, which ties both SELECT
 * lists to one column order.
 */
#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

// Fills the fields by position, so the order here must match both SELECT lists below; a new column
// has to be added in all three places.
Status ScanVersion(Statement& st, models::AssetVersion& v) {
  return st.Scan(v.ID, v.AssetID, v.Version, v.Filename, v.OriginalName, v.MimeType, v.Size,
                 v.CreatedAt);
}

}  // namespace

// Overwrites v.CreatedAt, so the caller's record holds the time bound for the row, even when the
// insert fails. The id and the version number are the caller's to choose.
Status InsertAssetVersion(DB& db, models::AssetVersion& v) {
  v.CreatedAt = NowTimestamp();
  Conn c = Lock(db);
  return ExecBound(c, "insert asset version",
                   "INSERT INTO asset_versions (id, asset_id, version, filename, "
                   "original_name, mime_type, size, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   v.ID, v.AssetID, v.Version, v.Filename, v.OriginalName, v.MimeType, v.Size,
                   v.CreatedAt);
}

// Highest version number first.
Result<std::vector<models::AssetVersion>> ListAssetVersions(DB& db, const std::string& asset_id) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "list asset versions",
                         "SELECT id, asset_id, version, filename, original_name, "
                         "mime_type, size, created_at FROM asset_versions "
                         "WHERE asset_id = ? ORDER BY version DESC",
                         asset_id);
  if (!st) return Fail(std::move(st.error()));
  return ReadAll<models::AssetVersion>(*st, "scan asset version", ScanVersion);
}

// Keeps two outcomes apart: a failure is an error, while a version that does not exist is a
// successful nullopt.
Result<std::optional<models::AssetVersion>> GetAssetVersion(DB& db, const std::string& asset_id,
                                                            int64_t version) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "get asset version",
                         "SELECT id, asset_id, version, filename, original_name, "
                         "mime_type, size, created_at FROM asset_versions "
                         "WHERE asset_id = ? AND version = ?",
                         asset_id, version);
  if (!st) return Fail(std::move(st.error()));
  auto row = st->Step();
  // Step answers on two levels: the outer result says whether it ran, the inner value whether
  // there is a row.
  if (!row) return Fail(std::move(row.error()).Wrap("get asset version"));
  if (!*row) return std::nullopt;
  models::AssetVersion v;
  if (auto s = ScanVersion(*st, v); !s) return Fail(std::move(s.error()).Wrap("get asset version"));
  return v;
}

// Does not itself look at whether a row matched.
Status DeleteAssetVersion(DB& db, const std::string& asset_id, int64_t version) {
  Conn c = Lock(db);
  return ExecBound(c, "delete asset version",
                   "DELETE FROM asset_versions WHERE asset_id = ? AND version = ?", asset_id,
                   version);
}

}  // namespace kivo::db
