/*
 * Rewrites shared SQL text into each dialect's spelling, and lets SQLite statements and PostgreSQL
 * results be read in one way. The rewriting happens when an Sql is made, so running it only picks
 * a stored string. Rows are advanced with Next before their columns are read, and Finish drains
 * them for statements that write. AddBound adds the condition and values that cut a listing at a
 * position.
 */
#include "db/backend.h"

#include "db/ordering.h"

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
    // The conflict clause must close the statement, so it is only remembered here and appended
    // after the loop.
    ignore = pg;
  }
  int param = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '?' && pg) {
      // Numbers follow the order of the marks, so one list of values fits both dialects: "a = ?
      // AND b = ?" becomes "a = $1 AND b = $2".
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

Sql::Sql(std::string_view text, Dialect only) {
  native_[static_cast<size_t>(only)] = Rewrite(text, only);
}

Result<bool> Rows::Next() {
  if (auto* st = std::get_if<Statement>(&impl_)) {
    auto row = st->Step();
    if (!row) return Fail(std::move(row).error().Wrap(context_));
    return *row;
  }
  auto& pg = std::get<PgRows>(impl_);
  if (pg.rows && pg.row + 1 < pg.rows->size()) {
    ++pg.row;
    return true;
  }
  // A cursor's last batch is the one shorter than a batch.
  if (pg.conn == nullptr || (pg.rows && pg.rows->size() < pg.batch)) {
    if (pg.rows) pg.row = pg.rows->size();
    return false;
  }
  // With batches of 100, 200 rows take a third fetch, which comes back empty and ends the read;
  // 250 rows end on the short third batch.
  auto fetched = pg.conn->Exec(pg.fetch);
  if (!fetched) return Fail(std::move(fetched).error().Wrap(context_));
  pg.rows.emplace(std::move(*fetched));
  pg.row = 0;
  return !pg.rows->empty();
}

int64_t Rows::Changes() const {
  if (const auto* st = std::get_if<Statement>(&impl_)) return st->Changes();
  return std::get<PgRows>(impl_).rows->affected();
}

void Session::AddBound(const ListPosition& p, std::string_view cmp, std::vector<std::string>& conds,
                       std::vector<Value>& values) {
  std::string marks;
  switch (p.order) {
    case ListOrder::kNewest:
    case ListOrder::kOldest: values.insert(values.end(), {p.created_at, p.id}); break;
    case ListOrder::kName: values.insert(values.end(), {p.original_name, p.id}); break;
    case ListOrder::kSize: values.insert(values.end(), {p.size, p.created_at, p.id}); break;
    case ListOrder::kRating: values.insert(values.end(), {p.liked, p.created_at, p.id}); break;
  }
  const bool three = p.order == ListOrder::kSize || p.order == ListOrder::kRating;
  // The marks must match the values added above in number and order: three for size and rating,
  // two otherwise.
  conds.push_back("(" + std::string(OrderingOf(p.order).key) + ") " + std::string(cmp) +
                  (three ? " (?, ?, ?)" : " (?, ?)"));
}

// SQLite does a statement's work as it is stepped, so the count is read only after the last step.
Result<int64_t> Session::Finish(Rows& rows) {
  for (;;) {
    auto row = rows.Next();
    if (!row) return Fail(std::move(row).error());
    if (!*row) return rows.Changes();
  }
}

}  // namespace kivo::db
