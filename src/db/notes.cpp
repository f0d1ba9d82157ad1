/*
 * Stores, lists, edits and deletes the notes attached to assets. Writers take the connection
 * through Lock and the listing through LockReader, each for the length of one statement. Edits and
 * deletes match on both note id and asset id, so a note is not reached through another asset.
 */
#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

// Scan reads by position, so a SELECT using this must list its columns in exactly this order.
Status ScanNote(Statement& st, models::AssetNote& n) {
  return st.Scan(n.ID, n.AssetID, n.Body, n.Resolved, n.CreatedAt, n.UpdatedAt);
}

}  // namespace

Status InsertAssetNote(DB& db, models::AssetNote& n) {
  // Both stamps come from one clock reading, so they start equal; the caller's note keeps them
  // even if the insert fails.
  n.CreatedAt = NowTimestamp();
  n.UpdatedAt = n.CreatedAt;
  Conn c = Lock(db);
  return ExecBound(c, "insert asset note",
                   "INSERT INTO asset_notes (id, asset_id, body, resolved, "
                   "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                   n.ID, n.AssetID, n.Body, n.Resolved, n.CreatedAt, n.UpdatedAt);
}

Result<std::vector<models::AssetNote>> ListAssetNotes(DB& db, const std::string& asset_id) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "list asset notes",
                         "SELECT id, asset_id, body, resolved, created_at, "
                         "updated_at FROM asset_notes WHERE asset_id = ? "
                         "ORDER BY created_at DESC",
                         asset_id);
  if (!st) return Fail(std::move(st.error()));
  return ReadAll<models::AssetNote>(*st, "scan asset note", ScanNote);
}

Status UpdateAssetNote(DB& db, const std::string& asset_id, const std::string& note_id,
                       const std::optional<std::string>& body, std::optional<bool> resolved) {
  SetClause set;
  if (body) set.Set("body", *body);
  // An explicit false is written as 0; only an absent value leaves the column alone.
  if (resolved) set.Set("resolved", int64_t{*resolved ? 1 : 0});
  if (set.empty()) return {};  // nothing given: no statement, updated_at stays
  set.Set("updated_at", NowTimestamp());

  Conn c = Lock(db);
  return set.Exec(c, "update asset note", "asset_notes", "id = ? AND asset_id = ?",
                  {note_id, asset_id});
}

Status DeleteAssetNote(DB& db, const std::string& asset_id, const std::string& note_id) {
  Conn c = Lock(db);
  return ExecBound(c, "delete asset note", "DELETE FROM asset_notes WHERE id = ? AND asset_id = ?",
                   note_id, asset_id);
}

}  // namespace kivo::db
