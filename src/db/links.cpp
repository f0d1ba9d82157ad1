#include "db/internal.h"

namespace kivo::db {
namespace {

// A link is stored once, smaller id first; std::string compares bytes as
// unsigned, as SQLite's BINARY collation does in the table's CHECK.
std::pair<const std::string&, const std::string&> Canonical(const std::string& a,
                                                            const std::string& b) {
  if (b < a) return {b, a};
  return {a, b};
}

Status ScanID(Statement& st, std::string& id) {
  return st.Scan(id);
}

}  // namespace

Status LinkAssets(DB& db, const std::string& id, const std::string& other_id) {
  if (id == other_id) return Fail("cannot link an asset to itself");
  auto [a, b] = Canonical(id, other_id);
  Conn c = Lock(db);
  // OR IGNORE covers an existing pair only; a missing asset still fails on
  // the foreign key.
  return ExecBound(c, "link assets",
                   "INSERT OR IGNORE INTO asset_links (asset_id_a, asset_id_b) "
                   "VALUES (?, ?)",
                   a, b);
}

Status UnlinkAssets(DB& db, const std::string& id, const std::string& other_id) {
  auto [a, b] = Canonical(id, other_id);
  Conn c = Lock(db);
  return ExecBound(c, "unlink assets",
                   "DELETE FROM asset_links WHERE asset_id_a = ? AND asset_id_b = ?", a, b);
}

namespace unlocked {

Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(Conn& c,
                                                               const std::string& asset_id) {
  auto st = PrepareBound(c, "linked asset ids",
                         "SELECT asset_id_b FROM asset_links WHERE asset_id_a = ?\n"
                         "UNION\n"
                         "SELECT asset_id_a FROM asset_links WHERE asset_id_b = ?\n"
                         "ORDER BY 1",
                         asset_id, asset_id);
  if (!st) return Fail(std::move(st.error()));
  auto ids = ReadAll<std::string>(*st, "scan linked asset id", ScanID);
  if (!ids) return Fail(std::move(ids.error()));
  return AbsentIfEmpty(std::move(*ids));
}

}  // namespace unlocked

Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(DB& db,
                                                               const std::string& asset_id) {
  Conn c = LockReader(db);
  return unlocked::LinkedAssetIDs(c, asset_id);
}

Result<std::vector<models::Asset>> LinkedAssets(DB& db, const std::string& asset_id) {
  Conn c = LockReader(db);
  auto snapshot = ReadTransaction::Begin(c.statements());
  if (!snapshot) return Fail(std::move(snapshot.error()).Wrap("begin read tx"));
  // The id query is finished and reset before the first GetAsset runs.
  auto ids = unlocked::LinkedAssetIDs(c, asset_id);
  if (!ids) return Fail(std::move(ids.error()));
  std::vector<models::Asset> out;
  if (!*ids) return out;
  out.reserve((*ids)->size());
  for (const std::string& id : **ids) {
    auto a = unlocked::GetAsset(c, id);
    if (!a) return Fail(std::move(a.error()));
    // A partner that cannot be found is left out (the cascade normally
    // keeps such rows from existing).
    if (*a) out.push_back(std::move(**a));
  }
  return out;
}

}  // namespace kivo::db
