#include "db/internal.h"
#include "util/clock.h"

namespace kivo::db {
namespace {

Status ScanNote(Statement& st, models::AssetNote& n) {
  return st.Scan(n.ID, n.AssetID, n.Body, n.Resolved, n.CreatedAt, n.UpdatedAt);
}

}  // namespace

Status InsertAssetNote(DB& db, models::AssetNote& n) {
  n.CreatedAt = NowTimestamp();
  n.UpdatedAt = n.CreatedAt;
  Conn c = Lock(db);
  return ExecBound(c, "insert asset note",
                   "INSERT INTO asset_notes (id, asset_id, body, resolved, "
                   "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                   n.ID, n.AssetID, n.Body, n.Resolved, n.CreatedAt, n.UpdatedAt);
}

Result<std::vector<models::AssetNote>> ListAssetNotes(DB& db,
                                                      const std::string& asset_id) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "list asset notes",
                         "SELECT id, asset_id, body, resolved, created_at, "
                         "updated_at FROM asset_notes WHERE asset_id = ? "
                         "ORDER BY created_at DESC",
                         asset_id);
  if (!st) return Fail(std::move(st.error()));
  return ReadAll<models::AssetNote>(*st, "scan asset note", ScanNote);
}

Status UpdateAssetNote(DB& db, const std::string& asset_id,
                       const std::string& note_id,
                       const std::optional<std::string>& body,
                       std::optional<bool> resolved) {
  std::vector<std::string> sets;
  std::vector<Value> args;
  if (body) {
    sets.push_back("body = ?");
    args.emplace_back(*body);
  }
  if (resolved) {
    sets.push_back("resolved = ?");
    args.emplace_back(int64_t{*resolved ? 1 : 0});
  }
  if (sets.empty()) return {};  // nothing given: no statement, updated_at stays
  sets.push_back("updated_at = ?");
  args.emplace_back(NowTimestamp());
  args.emplace_back(note_id);
  args.emplace_back(asset_id);

  std::string sql = "UPDATE asset_notes SET ";
  for (size_t i = 0; i < sets.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += sets[i];
  }
  sql += " WHERE id = ? AND asset_id = ?";

  Conn c = Lock(db);
  return ExecValues(c, "update asset note", sql, args);
}

Status DeleteAssetNote(DB& db, const std::string& asset_id, const std::string& note_id) {
  Conn c = Lock(db);
  return ExecBound(c, "delete asset note",
                   "DELETE FROM asset_notes WHERE id = ? AND asset_id = ?",
                   note_id, asset_id);
}

}  // namespace kivo::db
