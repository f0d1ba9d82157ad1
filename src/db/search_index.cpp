#include "db/search_index.h"

#include <cstdint>

#include "db/internal.h"
#include "db/unicode.h"

namespace kivo::db {
namespace {

// Every object of the index (note 1), by name, for the completeness check.
constexpr const char* kCountIndexObjects =
    "SELECT count(*) FROM sqlite_master WHERE name IN "
    "('assets_fts', 'assets_fts_insert', 'assets_fts_update', 'assets_fts_delete')";
constexpr int64_t kIndexObjects = 4;

// Drops what is left of an incomplete index, then builds it whole (note 2).
// An external-content table is changed only through these statements: the
// "delete" command must be given the values the row was indexed with,
// which the triggers take from old.*.
constexpr const char* kBuildIndex = R"sql(
DROP TRIGGER IF EXISTS assets_fts_insert;
DROP TRIGGER IF EXISTS assets_fts_update;
DROP TRIGGER IF EXISTS assets_fts_delete;
DROP TABLE IF EXISTS assets_fts;
CREATE VIRTUAL TABLE assets_fts USING fts5(
  original_name, description, content='assets', tokenize='trigram case_sensitive 0');
CREATE TRIGGER assets_fts_insert AFTER INSERT ON assets BEGIN
  INSERT INTO assets_fts (rowid, original_name, description)
  VALUES (new.rowid, new.original_name, new.description);
END;
CREATE TRIGGER assets_fts_update AFTER UPDATE OF original_name, description ON assets BEGIN
  INSERT INTO assets_fts (assets_fts, rowid, original_name, description)
  VALUES ('delete', old.rowid, old.original_name, old.description);
  INSERT INTO assets_fts (rowid, original_name, description)
  VALUES (new.rowid, new.original_name, new.description);
END;
CREATE TRIGGER assets_fts_delete AFTER DELETE ON assets BEGIN
  INSERT INTO assets_fts (assets_fts, rowid, original_name, description)
  VALUES ('delete', old.rowid, old.original_name, old.description);
END;
INSERT INTO assets_fts (assets_fts) VALUES ('rebuild');
)sql";

// The trigram tokenizer indexes runs of three code points; a shorter piece
// has no trigram to look up.
constexpr size_t kTrigram = 3;

// The index only narrows, so it may be asked for less than the whole
// search: a phrase longer than this many code points is cut to its start,
// and pieces after this many phrases are left to LIKE. A phrase of n code
// points costs n - 2 trigram lookups, and a pasted search of 50,000
// characters would otherwise cost seconds before LIKE saw a row.
constexpr size_t kMaxPhraseCodePoints = 32;
constexpr size_t kMaxPhrases = 4;

// The first n code points of s, which is well-formed UTF-8.
std::string_view FirstCodePoints(std::string_view s, size_t n) {
  for (size_t i = 0; i < s.size(); ++i) {
    const bool starts_code_point = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    if (starts_code_point && n-- == 0) return s.substr(0, i);
  }
  return s;
}

// piece as an FTS5 phrase: in double quotes, each quote doubled, so that
// no character of it is query syntax.
std::string Phrase(std::string_view piece) {
  std::string out = "\"";
  for (char ch : piece) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

}  // namespace

std::string SearchIndexQuery(std::string_view search) {
  if (search.find('\0') != std::string_view::npos || !IsValidUtf8(search)) return {};
  std::string query;
  size_t phrases = 0;
  while (!search.empty() && phrases < kMaxPhrases) {
    const size_t end = search.find_first_of("%_");
    const std::string_view piece = search.substr(0, end);
    if (CodePointCount(piece) >= kTrigram) {
      if (!query.empty()) query += " AND ";
      query += Phrase(FirstCodePoints(piece, kMaxPhraseCodePoints));
      ++phrases;
    }
    if (end == std::string_view::npos) break;
    search.remove_prefix(end + 1);
  }
  return query;
}

Result<bool> IndexIsSelective(Conn& c, const std::string& match) {
  auto st = PrepareBound(c, "search index",
                         "SELECT count(*) FROM (SELECT rowid FROM assets_fts(?) LIMIT ?)", match,
                         kSelectiveRows);
  if (!st) return Fail(std::move(st.error()));
  auto row = st->Step();
  if (!row) return Fail(std::move(row.error()).Wrap("search index"));
  int64_t candidates = 0;
  if (!*row || !st->Scan(candidates)) return Fail("search index: no count");
  return candidates < kSelectiveRows;
}

Status EnsureSearchIndex(Conn& c) {
  auto tx = Transaction::Begin(c.statements());
  if (!tx) return Fail(std::move(tx.error()).Wrap("search index"));
  {
    auto st = c.Prepare(kCountIndexObjects);
    if (!st) return Fail(std::move(st.error()).Wrap("search index"));
    auto row = st->Step();
    if (!row) return Fail(std::move(row.error()).Wrap("search index"));
    int64_t present = 0;
    if (!*row || !st->Scan(present)) return Fail("search index: no count");
    if (present == kIndexObjects) return {};  // the transaction rolls back, having changed nothing
  }
  if (auto st = ExecScript(c.get(), kBuildIndex); !st) {
    return Fail(std::move(st.error()).Wrap("search index"));
  }
  if (auto st = tx->Commit(); !st) return Fail(std::move(st.error()).Wrap("search index"));
  return {};
}

}  // namespace kivo::db
