#include "db/backend.h"

namespace kivo::db {
namespace {

constexpr std::string_view kInsertOrIgnore = "INSERT OR IGNORE INTO";

// The text of sql as dialect d runs it (rule 1 of db/backend.h).
std::string Rewrite(std::string_view sql, Dialect d) {
  const bool pg = d == Dialect::kPostgres;
  std::string out;
  out.reserve(sql.size() + 16);
  bool ignore = false;
  if (sql.starts_with(kInsertOrIgnore)) {
    out += pg ? "INSERT INTO" : kInsertOrIgnore;
    sql.remove_prefix(kInsertOrIgnore.size());
    ignore = pg;
  }
  int param = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '?' && pg) {
      out += '$' + std::to_string(++param);
    } else if (c == '{') {
      const size_t end = sql.find('}', i);
      const std::string_view marker = sql.substr(i + 1, end - i - 1);
      if (marker.starts_with("time:")) {
        const std::string_view column = marker.substr(5);
        out += pg ? "kivo_time(" + std::string(column) + ")" : std::string(column);
      } else if (marker == "made") {
        out += pg ? "seq" : "rowid";
      } else if (marker == "for update") {
        if (pg) out += " FOR UPDATE";
      } else {
        out += sql.substr(i, end - i + 1);  // no marker: text of the statement's own
      }
      i = end;
    } else {
      out += c;
    }
  }
  if (ignore) out += " ON CONFLICT DO NOTHING";
  return out;
}

}  // namespace

Sql::Sql(std::string_view text)
    : native_{Rewrite(text, Dialect::kSqlite), Rewrite(text, Dialect::kPostgres)} {}

Result<bool> Rows::Next() {
  if (auto* st = std::get_if<Statement>(&impl_)) {
    auto row = st->Step();
    if (!row) return Fail(std::move(row).error().Wrap(context_));
    return *row;
  }
  auto& pg = std::get<PgRows>(impl_);
  if (pg.row < pg.rows.size()) ++pg.row;
  return pg.row < pg.rows.size();
}

int64_t Rows::Changes() const {
  if (const auto* st = std::get_if<Statement>(&impl_)) return st->Changes();
  return std::get<PgRows>(impl_).rows.affected();
}

Result<int64_t> Session::Finish(Rows& rows) {
  for (;;) {
    auto row = rows.Next();
    if (!row) return Fail(std::move(row).error());
    if (!*row) return rows.Changes();
  }
}

}  // namespace kivo::db
