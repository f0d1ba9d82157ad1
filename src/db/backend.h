// What the catalogue's operations need of a database, and nothing more: a
// connection for one operation (a reader, a reader on one snapshot, or the
// writer), statements run on it with their values, their rows read
// column by column, and a write transaction. SQLite (SqliteBackend,
// db/internal.h) and PostgreSQL (db/pg/pg_catalogue.cpp) each give one;
// every operation of db/operations.h is written once, on this.
//
// RULES
// 1. An operation's SQL is one text for every database (Sql): "?" marks a
//    parameter, and the few things the dialects spell differently are
//    written once, as SQLite spells them or as a marker, and rewritten for
//    each dialect when the Sql is made:
//      "?"                       "$1", "$2", ... on PostgreSQL;
//      "INSERT OR IGNORE INTO"   a statement that leaves out a row whose key
//                                is taken: on PostgreSQL "INSERT INTO" and
//                                " ON CONFLICT DO NOTHING" at its end;
//      "{time:x}"                the column x as catalogue time text,
//                                "2024-05-01T12:34:56Z" (SQLite keeps it as
//                                such text; PostgreSQL's timestamptz goes
//                                through kivo_time);
//      "{made}"                  the column that orders the rows of a table
//                                by when they were made (SQLite's rowid,
//                                PostgreSQL's seq);
//      "{for update}"            a read that locks the rows it finds to the
//                                end of the transaction (PostgreSQL's FOR
//                                UPDATE; SQLite's writer holds every row).
// 2. A Session is one connection held by one operation from its first
//    statement to its return (or, for a listing, to its cursor's end), as
//    note 4 of db/db.h says; its Rows end before it does (note 5). Rows
//    read while other statements run are Stream's.
// 3. Values are integers and texts (Arg: a view, bound before the call
//    returns); a bool is the integer 0 or 1, which PostgreSQL reads as a
//    boolean where the column is one.
// 4. Every failure carries the context the operation gives it, as the
//    contracts of db/db.h word them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/catalogue.h"
#include "db/pg/pg.h"
#include "db/sqlite.h"
#include "util/error.h"

namespace kivo::db {

enum class Dialect { kSqlite, kPostgres };

// What a listing's statements read: all of it, a page, or the compact
// index.
enum class ListingRead { kWhole, kPage, kIndex };

// How a listing is walked (Session::PlanListing). A search goes through
// the search index, or is left to LIKE over the rows the listing walks
// anyway (search_index false). A tag or project filter lets the planner
// start from that tag's or project's members (sorting them into the
// listing's order), or, with walk_listing, keeps the assets in the
// listing's order as the outer loop and checks each one's membership: for
// a page of a large tag or project that stops after the page instead of
// sorting every member first. A category or liked filter likewise lets the
// planner start from its index, or, with walk_order, is checked on the
// rows of the order's own index as it walks them. Either way the rows are
// the same.
struct ListingPlan {
  bool search_index = true;
  bool walk_listing = false;
  bool walk_order = false;
};

// One statement parameter (rule 3).
using Arg = std::variant<int64_t, std::string_view>;

template <typename T>
Arg ToArg(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<int64_t>(value);
  } else {
    return std::string_view(value);
  }
}
inline Arg ToArg(const Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  return std::string_view(std::get<std::string>(value));
}

// One statement's text, as written (rule 1) and as each dialect runs it.
// Made once (a function's static) where the text is fixed; a text made at
// run time is rewritten for the one dialect that runs it.
class Sql {
 public:
  explicit Sql(std::string_view text);
  Sql(std::string_view text, Dialect only);
  const std::string& For(Dialect d) const { return native_[static_cast<size_t>(d)]; }

 private:
  std::string native_[2];
};

// The rows of one statement, read one at a time: a SQLite statement lent
// by its connection's cache, stepped as they are read, or PostgreSQL's
// result, read whole.
class Rows {
 public:
  Rows(Statement st, std::string_view context) : impl_(std::move(st)), context_(context) {}
  Rows(pg::Rows rows, std::string_view context)
      : impl_(PgRows{std::move(rows), -1, nullptr, {}, 0}), context_(context) {}
  // The rows of a PostgreSQL cursor on conn, fetched batch rows at a time
  // by the statement fetch.
  Rows(pg::Connection& conn, std::string fetch, int batch, std::string_view context)
      : impl_(PgRows{std::nullopt, -1, &conn, std::move(fetch), batch}), context_(context) {}
  Rows(Rows&&) noexcept = default;

  // Moves to the next row: false after the last. A failure carries the
  // context of the statement.
  Result<bool> Next();

  // Reads the current row's columns, from the first, into outs (texts,
  // integers, bools). The caller wraps a failure with its scan context.
  template <typename... Outs>
  Status Scan(Outs&... outs) {
    if (auto* st = std::get_if<Statement>(&impl_)) return st->Scan(outs...);
    auto& pg = std::get<PgRows>(impl_);
    return pg.rows->Scan(pg.row, outs...);
  }

  // The rows a statement that writes has changed (after Next gave false).
  int64_t Changes() const;

 private:
  struct PgRows {
    std::optional<pg::Rows> rows;  // the batch at hand
    int row;                       // in rows
    pg::Connection* conn;          // a cursor's, or null
    std::string fetch;
    int batch;
  };
  std::variant<Statement, PgRows> impl_;
  std::string_view context_;  // a literal of the operation
};

// One connection, held by one operation (rule 2).
class Session {
 public:
  virtual ~Session() = default;
  virtual Dialect dialect() const = 0;
  // As Backend::Holds.
  virtual bool Holds(std::initializer_list<std::string_view> keys) const = 0;

  // Runs sql with values, one for each "?" in order; its rows are read
  // through the result. A failure to start carries context.
  virtual Result<Rows> Query(std::string_view context, const Sql& sql,
                             std::span<const Arg> values) = 0;

  // Runs sql as Query does, for rows that are read a few at a time while
  // other statements run between them: SQLite steps any statement so;
  // PostgreSQL runs it as a cursor of the transaction (a snapshot's, which
  // the session must have begun), fetched batch rows at a time.
  virtual Result<Rows> Stream(std::string_view context, const Sql& sql, std::span<const Arg> values,
                              int batch) {
    (void)batch;
    return Query(context, sql, values);
  }

  // ---- The hooks of a listing (db/listing.h)

  // Whether a listing of q reads its assets' lists a batch of assets at a
  // time, by their ids, rather than in three statements that walk the
  // listing beside the assets'. SQLite steps its statements in the
  // process, so the walk costs the rows alone. On PostgreSQL the walk is
  // the faster too, unless q searches: then each statement of the walk
  // evaluates the search again over the whole page's range of the order,
  // which costs more than a look-up of a batch's ids.
  virtual bool ReadsListsByBatch(const AssetQuery& q) const {
    (void)q;
    return false;
  }

  // The planner's hints for a listing of q read as read: SQLite's planner
  // is told how to walk (it counts the filters' rows first); PostgreSQL's
  // finds its way alone.
  virtual Result<ListingPlan> PlanListing(const AssetQuery& q, ListingRead read) {
    (void)q;
    (void)read;
    return ListingPlan{};
  }
  // Whether a short compact index reads its memberships in the listing's
  // order, merged with the listed ids as they come (SQLite, whose
  // statement walks the order's index), or in any order, each looked up
  // among the listed ids (PostgreSQL, whose planner joins them faster
  // unordered than it walks them in order).
  virtual bool MergesMembershipsInOrder() const { return true; }

  // Adds the conditions of a search to a listing's (each "AND"-joined, in
  // the SQL of rule 1, over "assets a") and their values: LIKE
  // "%search%" as SQLite's LIKE reads it, on either column.
  virtual void AddSearch(const std::string& search, const ListingPlan& plan,
                         std::vector<std::string>& conds, std::vector<Value>& values) = 0;
  // Adds the condition that bounds a listing at position p of its order
  // (cmp is "<", ">", "<=" or ">=" on the order's key) and its values.
  virtual void AddBound(const ListPosition& p, std::string_view cmp,
                        std::vector<std::string>& conds, std::vector<Value>& values);

  // Begins the write transaction that the session's end rolls back unless
  // Commit ended it first. Failure: "begin tx: %w".
  virtual Status Begin() = 0;
  // A failure comes back unwrapped.
  virtual Status Commit() = 0;

  template <typename... Args>
  Result<Rows> Run(std::string_view context, const Sql& sql, const Args&... args) {
    const Arg values[sizeof...(Args) + 1] = {ToArg(args)..., Arg(int64_t{0})};
    return Query(context, sql, std::span<const Arg>(values, sizeof...(Args)));
  }
  // Runs a statement that gives no rows; the rows it changed.
  template <typename... Args>
  Result<int64_t> Exec(std::string_view context, const Sql& sql, const Args&... args) {
    auto rows = Run(context, sql, args...);
    if (!rows) return Fail(std::move(rows).error());
    return Finish(*rows);
  }
  Result<int64_t> ExecValues(std::string_view context, const Sql& sql,
                             std::span<const Arg> values) {
    auto rows = Query(context, sql, values);
    if (!rows) return Fail(std::move(rows).error());
    return Finish(*rows);
  }

 private:
  static Result<int64_t> Finish(Rows& rows);
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Whether a row can hold each of keys. A key that it cannot names no row:
  // an operation finds and changes nothing by it, without asking the
  // database (PostgreSQL's text holds UTF-8 without NUL only; SQLite's
  // holds any bytes).
  virtual bool Holds(std::initializer_list<std::string_view> keys) const = 0;

  // A reader for one statement, or for several that see one committed
  // state (snapshot). A failure to get one carries context, or "begin read
  // tx" for a snapshot.
  virtual Result<std::unique_ptr<Session>> Read(std::string_view context, bool snapshot) = 0;
  // The writer. A failure to get it carries context.
  virtual Result<std::unique_ptr<Session>> Write(std::string_view context) = 0;
};

}  // namespace kivo::db
