#include "db/pg/copy_catalogue.h"

#include <nlohmann/json.hpp>

#include "db/internal.h"
#include "db/pg/pg.h"
#include "db/pg/pg_catalogue.h"
#include "db/schema.h"

namespace kivo::db {

namespace {

// Rows per INSERT, and per FETCH while checking.
constexpr int kBatch = 1000;

enum class Kind { kText, kInteger, kTime, kBool };

struct Column {
  const char* name;
  Kind kind;
};

// A table in the order its foreign keys need, its columns and its key;
// and, where the order rows were made in shows, the order to copy them in.
struct Table {
  const char* name;
  std::vector<Column> columns;
  const char* key;
  const char* copy_order = nullptr;  // the key's when null
};

// The catalogue's tables (db/schema.h) as the copy reads them: every
// column that both databases have.
const std::vector<Table>& CopiedTables() {
  static const std::vector<Table> tables = [] {
    std::vector<Table> out;
    for (const TableDef& def : db::Tables()) {
      Table& t = out.emplace_back(Table{def.name, {}, def.key, def.made_order});
      for (const ColumnDef& c : def.columns) {
        switch (c.kind) {
          case ColumnKind::kText: t.columns.push_back({c.name, Kind::kText}); break;
          case ColumnKind::kInteger:
          case ColumnKind::kSerial: t.columns.push_back({c.name, Kind::kInteger}); break;
          case ColumnKind::kTime: t.columns.push_back({c.name, Kind::kTime}); break;
          case ColumnKind::kBool: t.columns.push_back({c.name, Kind::kBool}); break;
          case ColumnKind::kMade: break;  // each database numbers its own
        }
      }
    }
    return out;
  }();
  return tables;
}

std::string ColumnList(const Table& t) {
  std::string out;
  for (const Column& c : t.columns) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

// Each row of t in SQLite as a JSON object of its columns, in key order
// (or in order, when given).
std::string SqliteRowsSQL(const Table& t, const char* order = nullptr) {
  std::string pairs;
  for (const Column& c : t.columns) {
    pairs += (pairs.empty() ? "'" : ", '") + std::string(c.name) + "', " + c.name;
  }
  return "SELECT json_object(" + pairs + ") FROM " + t.name + " ORDER BY " +
         (order != nullptr ? order : t.key);
}

// The same rows in PostgreSQL, times and booleans in SQLite's forms.
std::string PgRowsSQL(const Table& t) {
  std::string pairs;
  for (const Column& c : t.columns) {
    std::string value = c.name;
    if (c.kind == Kind::kTime) value = "kivo_time(" + value + ")";
    if (c.kind == Kind::kBool) value = "(" + value + ")::int";
    pairs += (pairs.empty() ? "'" : ", '") + std::string(c.name) + "', " + value;
  }
  return "SELECT json_build_object(" + pairs + ")::text FROM " + std::string(t.name) +
         " ORDER BY " + t.key;
}

// Inserts a batch of rows (a JSON array of row objects) into t; rows whose
// key is there already are left (rule 2).
Status InsertBatch(pg::Connection& conn, const Table& t, const std::string& rows) {
  const std::string columns = ColumnList(t);
  auto done = conn.Exec("INSERT INTO " + std::string(t.name) + " (" + columns + ") SELECT " +
                            columns + " FROM json_populate_recordset(NULL::" + t.name +
                            ", $1::json) ON CONFLICT DO NOTHING",
                        rows);
  if (!done) return Fail(std::move(done).error());
  return {};
}

// Copies t's rows; gives their count. Notes and distributions go in the
// order they were made (SQLite's rowid), so that their sequence numbers,
// which order those of one second in PostgreSQL, follow it as the rowids
// order them in SQLite.
Result<int64_t> CopyTable(Conn& from, pg::Connection& to, const Table& t) {
  auto st = PrepareBound(from, "read", SqliteRowsSQL(t, t.copy_order));
  if (!st) return Fail(std::move(st).error());
  int64_t count = 0;
  std::string batch;
  int in_batch = 0;
  auto flush = [&]() -> Status {
    if (in_batch == 0) return {};
    auto tx = pg::Transaction::Begin(to);
    if (!tx) return Fail(std::move(tx).error());
    if (auto s = InsertBatch(to, t, "[" + batch + "]"); !s) return s;
    if (auto s = tx->Commit(); !s) return s;
    batch.clear();
    in_batch = 0;
    return {};
  };
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(std::move(row).error());
    if (!*row) break;
    std::string json;
    if (auto s = st->Scan(json); !s) return Fail(std::move(s).error());
    if (in_batch > 0) batch += ',';
    batch += json;
    ++in_batch;
    ++count;
    if (in_batch == kBatch) {
      if (auto s = flush(); !s) return Fail(std::move(s).error());
    }
  }
  if (auto s = flush(); !s) return Fail(std::move(s).error());
  return count;
}

// Compares t's rows on both sides in key order (rule 3).
Status VerifyTable(Conn& from, pg::Connection& to, const Table& t) {
  const std::string context = "verify " + std::string(t.name);
  auto st = PrepareBound(from, "read", SqliteRowsSQL(t));
  if (!st) return Fail(std::move(st).error().Wrap(context));
  auto tx = pg::Transaction::Begin(to, pg::Isolation::kRepeatableRead);
  if (!tx) return Fail(std::move(tx).error().Wrap(context));
  if (auto d = to.Exec("DECLARE kivo_check NO SCROLL CURSOR FOR " + PgRowsSQL(t)); !d) {
    return Fail(std::move(d).error().Wrap(context));
  }
  std::optional<pg::Rows> page;
  int at = 0;
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(std::move(row).error().Wrap(context));
    if (!page || at == page->size()) {
      auto fetched = to.Exec("FETCH " + std::to_string(kBatch) + " FROM kivo_check");
      if (!fetched) return Fail(std::move(fetched).error().Wrap(context));
      page.emplace(std::move(*fetched));
      at = 0;
    }
    const bool pg_has = at < page->size();
    if (!*row || !pg_has) {
      if (*row != pg_has) return Fail(context + ": the two sides hold different numbers of rows");
      return {};
    }
    std::string sqlite_text;
    if (auto s = st->Scan(sqlite_text); !s) return Fail(std::move(s).error().Wrap(context));
    auto pg_text = page->Text(at++, 0);
    if (!pg_text) return Fail(std::move(pg_text).error().Wrap(context));
    const auto mine = nlohmann::json::parse(sqlite_text, nullptr, false);
    const auto theirs = nlohmann::json::parse(*pg_text, nullptr, false);
    if (mine.is_discarded() || mine != theirs) {
      const char* first = t.columns.front().name;
      const std::string key = mine.is_object() && mine.contains(first) ? mine[first].dump() : "?";
      return Fail(context + ": rows differ at " + key);
    }
  }
}

}  // namespace

std::string CatalogueCopyReport::Summary() const {
  std::string out = "copied";
  for (size_t i = 0; i < tables.size(); ++i) {
    out += (i == 0 ? " " : ", ") + tables[i].first + " " + std::to_string(tables[i].second);
  }
  return out + ", every row checked";
}

Result<CatalogueCopyReport> CopyCatalogueToPostgres(DB& from, std::string_view url) {
  // Makes the schema where it is missing, with the same locks as a server.
  if (auto made = PgCatalogue::Open(url); !made) return Fail(std::move(made).error());
  auto to = pg::Connection::Open(url);
  if (!to) return Fail(std::move(to).error().Wrap("open db"));

  Conn c = LockReader(from);
  auto snapshot = ReadTransaction::Begin(c.statements());
  if (!snapshot) return Fail(std::move(snapshot).error().Wrap("begin read tx"));
  CatalogueCopyReport report;
  for (const Table& t : CopiedTables()) {
    auto count = CopyTable(c, *to, t);
    if (!count) return Fail(std::move(count).error().Wrap("copy " + std::string(t.name)));
    report.tables.emplace_back(t.name, *count);
  }
  // New tags made by a server afterwards must not take a copied id.
  if (auto st = to->Exec("SELECT setval(pg_get_serial_sequence('tags', 'id'), "
                         "GREATEST((SELECT max(id) FROM tags), 1))");
      !st) {
    return Fail(std::move(st).error().Wrap("copy tags"));
  }
  for (const Table& t : CopiedTables()) {
    if (auto st = VerifyTable(c, *to, t); !st) return Fail(std::move(st).error());
  }
  return report;
}

}  // namespace kivo::db
