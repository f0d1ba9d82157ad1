#include <algorithm>
#include <set>

#include "db/internal.h"
#include "db/unicode.h"

namespace kivo::db {
namespace {

bool InTagAlphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

Status ScanName(Statement& st, std::string& name) {
  return st.Scan(name);
}

// The id of a name that is in the vocabulary. The statement is reset on
// return, before the caller runs its next one.
Result<int64_t> LookupTagID(Conn& c, const std::string& name) {
  auto st = PrepareBound(c, "lookup tag", "SELECT id FROM tags WHERE name = ?", name);
  if (!st) return Fail(std::move(st.error()));
  auto row = st->Step();
  if (!row) return Fail(std::move(row.error()).Wrap("lookup tag"));
  if (!*row) return Fail(NoRowsError().Wrap("lookup tag"));
  int64_t id = 0;
  if (auto s = st->Scan(id); !s) return Fail(std::move(s.error()).Wrap("lookup tag"));
  return id;
}

}  // namespace

std::string NormalizeTag(std::string_view raw) {
  // The order of the steps matters: lower-casing comes before the filter so
  // that a capital whose lower case is ASCII (KELVIN SIGN, U+0130) survives
  // it, and spaces become "-" before the filter removes the other white
  // space.
  std::string s = LowerSimple(TrimUnicodeSpace(raw));
  std::replace(s.begin(), s.end(), ' ', '-');
  // Removing every run of [^a-z0-9-]+ byte by byte is exact: every byte of
  // a multi-byte character lies outside the alphabet.
  std::erase_if(s, [](char c) { return !InTagAlphabet(c); });
  size_t first = s.find_first_not_of('-');
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of('-');
  return s.substr(first, last - first + 1);
}

namespace unlocked {

Result<std::optional<std::vector<std::string>>> TagsForAsset(Conn& c, const std::string& asset_id) {
  auto st = PrepareBound(c, "tags for asset",
                         "SELECT t.name FROM tags t\n"
                         "JOIN asset_tags at ON at.tag_id = t.id\n"
                         "WHERE at.asset_id = ? ORDER BY t.name",
                         asset_id);
  if (!st) return Fail(std::move(st.error()));
  auto names = ReadAll<std::string>(*st, "scan tag", ScanName);
  if (!names) return Fail(std::move(names.error()));
  return AbsentIfEmpty(std::move(*names));
}

}  // namespace unlocked

Result<std::optional<std::vector<std::string>>> TagsForAsset(DB& db, const std::string& asset_id) {
  Conn c = LockReader(db);
  return unlocked::TagsForAsset(c, asset_id);
}

Result<std::optional<std::vector<std::string>>> ListTags(DB& db) {
  Conn c = LockReader(db);
  auto st = PrepareBound(c, "list tags", "SELECT name FROM tags ORDER BY name");
  if (!st) return Fail(std::move(st.error()));
  auto names = ReadAll<std::string>(*st, "scan tag", ScanName);
  if (!names) return Fail(std::move(names.error()));
  return AbsentIfEmpty(std::move(*names));
}

namespace unlocked {

Status SetAssetTags(Conn& c, const std::string& asset_id,
                    const std::vector<std::string>& raw_names) {
  if (auto st = ExecBound(c, "clear asset tags", "DELETE FROM asset_tags WHERE asset_id = ?",
                          asset_id);
      !st) {
    return st;
  }
  std::set<std::string> seen;
  for (const std::string& raw : raw_names) {
    std::string name = NormalizeTag(raw);
    if (name.empty() || !seen.insert(name).second) continue;

    if (auto st = ExecBound(c, "upsert tag", "INSERT OR IGNORE INTO tags (name) VALUES (?)", name);
        !st) {
      return st;
    }
    auto tag_id = LookupTagID(c, name);
    if (!tag_id) return Fail(std::move(tag_id.error()));
    if (auto st = ExecBound(c, "assign tag",
                            "INSERT INTO asset_tags (asset_id, tag_id) VALUES (?, ?)", asset_id,
                            *tag_id);
        !st) {
      return st;
    }
  }
  return {};
}

}  // namespace unlocked

Status SetAssetTags(DB& db, const std::string& asset_id,
                    const std::vector<std::string>& raw_names) {
  Conn c = Lock(db);
  auto tx = Transaction::Begin(c.statements());
  if (!tx) return Fail(std::move(tx.error()).Wrap("begin tx"));
  if (auto st = unlocked::SetAssetTags(c, asset_id, raw_names); !st) return st;
  return tx->Commit();
}

}  // namespace kivo::db
