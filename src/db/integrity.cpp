// Catalogue operations that keep the catalogue and the file store in step:
// the one-commit replacement of an asset's file and the reads and repairs of
// the start-up reconcile.
#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {

// Archives the replaced file as a version row and points the asset at its new file, both or
// neither. record.Version is the version being replaced and next.Version the new one. With 3 and
// 4, the row for version 3 is inserted, then the asset moves to 4 only if it is still at 3.
Status CommitReplacement(DB& db, models::AssetVersion& record, const models::Asset& next) {
  record.CreatedAt = NowTimestamp();
  // A reference to the record's own time, so created_at of the version row and updated_at of the
  // asset are identical.
  const std::string& now = record.CreatedAt;
  Conn c = Lock(db);
  auto tx = Transaction::Begin(c.statements());
  if (!tx) return Fail(std::move(tx.error()).Wrap("begin tx"));
  if (auto st = ExecBound(c, "insert asset version",
                          "INSERT INTO asset_versions (id, asset_id, version, filename, "
                          "original_name, mime_type, size, created_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                          record.ID, record.AssetID, record.Version, record.Filename,
                          record.OriginalName, record.MimeType, record.Size, now);
      !st) {
    return st;
  }
  // Prepared here instead of run through ExecBound, because the handle is needed afterwards to ask
  // how many rows changed.
  auto update = PrepareBound(c, "set asset current file",
                             "UPDATE assets SET filename = ?, original_name = ?, "
                             "mime_type = ?, category = ?, size = ?, version = ?, "
                             "updated_at = ? WHERE id = ? AND version = ?",
                             next.Filename, next.OriginalName, next.MimeType, next.Category,
                             next.Size, next.Version, now, next.ID, record.Version);
  if (!update) return Fail(std::move(update.error()));
  if (auto st = update->Exec(); !st)
    return Fail(std::move(st.error()).Wrap("set asset current file"));
  // Zero rows means the asset is gone or no longer at record.Version. Returning before Commit
  // keeps the version row just inserted from being committed on its own.
  if (update->Changes() != 1) return Fail("set asset current file: asset changed meanwhile");
  return tx->Commit();
}

Result<CatalogueFiles> ListCatalogueFiles(DB& db) {
  Conn c = LockReader(db);
  // Both lists from one snapshot (note 3 of db.h).
  auto snapshot = ReadTransaction::Begin(c.statements());
  // Without the shared snapshot, a replacement committed between the two queries could make one
  // file appear both as an asset's current file and as an old version.
  if (!snapshot) return Fail(std::move(snapshot.error()).Wrap("begin read tx"));
  CatalogueFiles out;
  auto assets = PrepareBound(c, "list catalogue files",
                             "SELECT id, filename, size, version FROM assets");
  if (!assets) return Fail(std::move(assets.error()));
  auto asset_rows = ReadAll<AssetFileRow>(*assets, "scan catalogue file",
                                          [](Statement& st, AssetFileRow& r) {
                                            return st.Scan(r.ID, r.Filename, r.Size, r.Version);
                                          });
  if (!asset_rows) return Fail(std::move(asset_rows.error()).Wrap("list catalogue files"));
  out.Assets = std::move(*asset_rows);

  auto versions = PrepareBound(c, "list catalogue files",
                               "SELECT asset_id, version, filename FROM asset_versions");
  if (!versions) return Fail(std::move(versions.error()));
  auto version_rows = ReadAll<VersionFileRow>(*versions, "scan catalogue file",
                                              [](Statement& st, VersionFileRow& r) {
                                                return st.Scan(r.AssetID, r.Version, r.Filename);
                                              });
  if (!version_rows) return Fail(std::move(version_rows.error()).Wrap("list catalogue files"));
  out.Versions = std::move(*version_rows);
  return out;
}

// Only ever moves the version up: with 5 given, a stored 3 becomes 5 but a stored 7 stays. An
// unknown id or a version already high enough changes nothing and still returns success, so
// repeating the call is harmless.
Status RaiseAssetVersion(DB& db, const std::string& id, int64_t version) {
  Conn c = Lock(db);
  return ExecBound(c, "raise asset version",
                   "UPDATE assets SET version = ? WHERE id = ? AND version < ?", version, id,
                   version);
}

}  // namespace kivo::db
