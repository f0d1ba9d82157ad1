/*
 * Inserts, lists and deletes the distribution rows of an asset. Writes go through the exclusive
 * writer connection, while the listing borrows a reader and returns the newest rows first.
 */
#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

// Fields are filled by position, so their order must match the column list of the SELECT in
// ListAssetDistributions.
Status ScanDistribution(Statement& st, models::AssetDistribution& d) {
  return st.Scan(d.ID, d.AssetID, d.URL, d.Label, d.CreatedAt);
}

}  // namespace

Status InsertAssetDistribution(DB& db, models::AssetDistribution& d) {
  // Stamped on the caller's record, which therefore keeps the new time even if the insert fails.
  d.CreatedAt = NowTimestamp();
  Conn c = Lock(db);
  return ExecBound(c, "insert asset distribution",
                   "INSERT INTO asset_distributions (id, asset_id, url, label, "
                   "created_at) VALUES (?, ?, ?, ?, ?)",
                   d.ID, d.AssetID, d.URL, d.Label, d.CreatedAt);
}

Result<std::vector<models::AssetDistribution>> ListAssetDistributions(DB& db,
                                                                      const std::string& asset_id) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "list asset distributions",
                         "SELECT id, asset_id, url, label, created_at FROM "
                         "asset_distributions WHERE asset_id = ? "
                         "ORDER BY created_at DESC",
                         asset_id);
  if (!st) return Fail(std::move(st.error()));
  return ReadAll<models::AssetDistribution>(*st, "scan asset distribution", ScanDistribution);
}

Status DeleteAssetDistribution(DB& db, const std::string& asset_id,
                               const std::string& distribution_id) {
  Conn c = Lock(db);
  // Both ids must match, so a distribution of another asset is left alone; matching no row still
  // returns success.
  return ExecBound(c, "delete asset distribution",
                   "DELETE FROM asset_distributions WHERE id = ? AND asset_id = ?", distribution_id,
                   asset_id);
}

}  // namespace kivo::db
