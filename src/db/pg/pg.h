// A thin RAII layer over libpq, PostgreSQL's C client: connections opened
// from a URL, parameterised statements, results with typed column access,
// transactions that roll back unless committed, and a fixed pool of
// connections for request threads.
//
// Rules that always hold:
//  1. Every value reaches the server as a parameter ($1, $2, ... through
//     PQexecParams, in text form), never spliced into the SQL text, and
//     each Exec runs exactly one statement.
//  2. Every failure is an Error whose message starts with a short context
//     ("pg connect: ", "pg exec: ", "pg begin: ", "pg commit: ", "pg scan: ",
//     "pg pool: ") followed by the server's, libpq's or our own words. A server error ends with its
//     SQLSTATE, "(sqlstate 42P01)", for the log; callers tell cases apart
//     by kind: 23505 is ErrorKind::kUniqueViolation, 40001 and 40P01 are
//     ErrorKind::kSerialization (run the transaction again).
//  3. A password given in the URL never appears in an error or a log line:
//     it is lifted out of the text before libpq parses it (see Open), and
//     Redacted() gives the form that may be logged.
//  4. Nothing here locks except Pool. A Connection and everything made
//     from it (Rows excepted, which stand alone) is used by one thread at a
//     time; request threads each take their own from a Pool.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"

// libpq's handle types, declared as libpq-fe.h declares them, so that only
// pg.cpp needs libpq's headers.
struct pg_conn;
struct pg_result;

namespace kivo::db::pg {

// How long Open waits for the server when the URL sets no connect_timeout.
inline constexpr int kConnectTimeoutSeconds = 10;

// The url as it may be logged: every password in it (the URL's user-info
// part, a "password" query parameter, a "password" keyword of a conninfo
// string) replaced by "xxxxx". A text that does not parse gives
// "(unparsable connection string)", since its password cannot be found.
std::string Redacted(std::string_view url);

// One statement parameter, sent as text: a string as it is, an integer in
// decimal, a bool as "true" or "false", an optional as its value, and
// nullopt (or nullptr) as SQL NULL. The server infers each parameter's type from the statement;
// cast it ($1::bigint) where the statement does not say.
class Param {
 public:
  Param(std::nullopt_t) {}
  Param(std::nullptr_t) {}
  Param(bool value) : text_(value ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Param(T value)
      : text_(std::to_string(value)) {}
  Param(std::string_view value) : text_(value) {}
  Param(const char* value) {  // a null pointer is NULL
    if (value != nullptr) text_.emplace(value);
  }
  Param(const std::string& value) : text_(value) {}
  Param(std::string&& value) : text_(std::move(value)) {}
  template <typename T>
  Param(const std::optional<T>& value) {
    if (value) *this = Param(*value);
  }

  bool is_null() const { return !text_.has_value(); }
  // The text sent; empty for NULL.
  std::string_view text() const { return text_ ? std::string_view(*text_) : std::string_view(); }

 private:
  std::optional<std::string> text_;
};

template <typename T>
concept ParamLike = std::constructible_from<Param, const T&>;

// The result of one statement. Move-only; owns its PGresult and does not
// need the connection any more, so it may outlive it and move across
// threads. Rows and columns count from 0.
//
// The typed getters fail, naming the column, when the cell is NULL, when
// the row or column is out of range, or when the column's type does not
// fit: Int64 takes smallint, integer and bigint columns, Bool takes boolean
// columns, and Text takes any column in PostgreSQL's text form.
class Rows {
 public:
  Rows(Rows&& other) noexcept : res_(std::exchange(other.res_, nullptr)) {}
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  int size() const;  // rows
  bool empty() const { return size() == 0; }
  int columns() const;
  // Rows inserted, updated or deleted by the statement (as its command tag
  // says); 0 for other statements.
  int64_t affected() const;
  // The statement's command tag: "INSERT 0 1", "SELECT 3", "COMMIT".
  std::string_view command() const;

  // True for a NULL cell, and for a cell out of range.
  bool IsNull(int row, int col) const;
  // The text stays valid as long as this object; it holds no NUL byte
  // (PostgreSQL's text cannot).
  Result<std::string_view> Text(int row, int col) const;
  Result<int64_t> Int64(int row, int col) const;
  Result<bool> Bool(int row, int col) const;

  // Reads the cells of row into outs, from column 0 on. Each out is a
  // std::string, int64_t or bool, which refuses NULL, or a std::optional
  // of one of them, which takes NULL as nullopt. The first failure stops
  // the scan (outs before it are set).
  template <typename... Outs>
  Status Scan(int row, Outs&... outs) const {
    int col = 0;
    Status st;
    ((st = st ? ScanColumn(row, col++, outs) : st), ...);
    return st;
  }

  // Scan of row 0 for a statement that gives at most one row. No row:
  // the no-rows error (ErrorKind::kNoRows).
  template <typename... Outs>
  Status ScanOne(Outs&... outs) const {
    if (empty()) return NoRows();
    return Scan(0, outs...);
  }

 private:
  friend class Connection;
  explicit Rows(pg_result* res) : res_(res) {}

  static std::unexpected<Error> NoRows();
  // Fails unless (row, col) is a cell; then fails if it is NULL and
  // !nullable. Gives whether it is NULL.
  Result<bool> Check(int row, int col, bool nullable) const;

  Status ScanColumn(int row, int col, std::string& out) const;
  Status ScanColumn(int row, int col, int64_t& out) const;
  Status ScanColumn(int row, int col, bool& out) const;
  template <typename T>
  Status ScanColumn(int row, int col, std::optional<T>& out) const {
    if (IsNull(row, col)) {
      Result<bool> cell = Check(row, col, true);  // range errors still fail
      if (!cell) return Fail(std::move(cell.error()));
      out.reset();
      return {};
    }
    T value{};
    Status st = ScanColumn(row, col, value);
    if (st) out = std::move(value);
    return st;
  }

  pg_result* res_;
};

// One connection to a server. Move-only; the destructor closes it.
class Connection {
 public:
  // Connects to url: a URI ("postgres://user:password@host:port/db?...",
  // or "postgresql://"), or a libpq conninfo string ("host=... dbname=...
  // password=..."), as libpq reads them, with two differences that keep the
  // password out of libpq's messages, which quote the text they cannot
  // parse:
  //  - the password is found and taken out before libpq sees the rest: in
  //    a URI the user-info part runs to the last '@' before the query (or,
  //    when there is none, the last '@'), so a password holding a raw '@',
  //    '/', ':' or '?' is still taken whole; an '@' in the query must then
  //    be written %40 when the URI has no user-info part;
  //  - a conninfo string that does not parse, or a password that is not
  //    percent-encoded properly, fails in our words, quoting nothing.
  // Unless the URL says otherwise: waits kConnectTimeoutSeconds for the
  // server (connect_timeout), speaks UTF-8 (client_encoding) and names
  // itself "kivo" (application_name). Server notices at WARNING level are
  // logged; lesser ones (NOTICE, INFO) are dropped.
  // Failure: "pg connect: " and libpq's message.
  static Result<Connection> Open(std::string_view url);

  Connection(Connection&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one statement with params bound to $1, $2, ... in order and gives
  // its rows (none for a statement that returns none). A text parameter
  // holding a NUL byte is refused before anything is sent (PostgreSQL's
  // text cannot hold one). COPY FROM STDIN / TO STDOUT are not supported:
  // they fail and leave the connection busy (broken() is then true).
  // Failure: "pg exec: " and the server's message.
  Result<Rows> Exec(std::string_view sql, std::span<const Param> params);
  template <ParamLike... Args>
  Result<Rows> Exec(std::string_view sql, const Args&... args) {
    const Param params[sizeof...(Args) + 1] = {Param(args)..., Param(nullptr)};
    return Exec(sql, std::span<const Param>(params, sizeof...(Args)));
  }

  // Runs sql, which takes no parameters and may hold several statements
  // separated by ';' (a schema, say), in one round trip. They run as one
  // transaction unless sql holds its own BEGIN and COMMIT, so the first
  // that fails undoes the others. Failure: as Exec.
  Status ExecScript(std::string_view sql);

  // True when the connection is lost, or is stuck in the middle of a
  // statement (an unsupported COPY): nothing more can run until Reset.
  bool broken() const;
  // False when the connection is broken, or when the server sent anything
  // while it sat idle between statements: this layer never LISTENs, so
  // that is the server ending the session (its backend was terminated, it
  // is shutting down) or telling of a change of its state, and the
  // connection is best opened afresh. Waits for nothing (a poll of the
  // socket); a connection can still be lost right after it said true.
  bool Probe() const;
  // True inside a transaction block (BEGIN ran, COMMIT or ROLLBACK not yet),
  // failed or not.
  bool in_transaction() const;
  // Closes the connection and opens it again with the same settings; any
  // open transaction is lost. Failure: "pg reconnect: " and libpq's message.
  Status Reset();

 private:
  friend class Transaction;
  explicit Connection(pg_conn* conn) : conn_(conn) {}

  pg_conn* conn_;
};

// How a transaction sees the commits of concurrent ones (PostgreSQL's
// isolation levels). Under kRepeatableRead and kSerializable a conflict
// fails with ErrorKind::kSerialization, at any statement or at the commit.
enum class Isolation { kReadCommitted, kRepeatableRead, kSerializable };

// An explicit transaction on one connection: Begin starts it (BEGIN), and
// the destructor rolls back whatever was not committed, so every early
// return undoes the transaction's work. A transaction that only reads need
// never commit: under kRepeatableRead all of its statements read the one
// snapshot taken at its first.
//
// The connection must outlive the transaction, and nothing else may end
// the transaction (a raw COMMIT or ROLLBACK through Exec) while it lives.
class Transaction {
 public:
  // Failure: "pg begin: " and the server's message.
  static Result<Transaction> Begin(Connection& conn,
                                   Isolation isolation = Isolation::kReadCommitted);

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits. The transaction is over afterwards whatever happens. A
  // transaction in which a statement failed cannot commit: PostgreSQL
  // rolls it back instead, and Commit fails saying so. Failure:
  // "pg commit: " and the server's message.
  Status Commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}

  Connection* conn_;  // nullptr once over or moved from
};

// Runs body inside a transaction at isolation and commits it. When body or
// the commit fails with ErrorKind::kSerialization, the transaction is
// rolled back and run again from the start, up to attempts runs in all;
// the last failure is given when none succeeds. Any other failure of body
// rolls back and is given as it is. body must therefore do nothing outside
// the database that a second run would repeat.
Status RunTransaction(Connection& conn, Isolation isolation,
                      const std::function<Status(Connection&)>& body, int attempts = 3);

// A fixed number of connections to one server, shared by threads: Acquire
// lends one out to a single thread at a time, inside a Lease that gives it
// back when destroyed. Thread-safe.
//
// A connection given back in the middle of a transaction is rolled back;
// one that fails its Probe (the server restarted, its backend was ended)
// is reconnected by the next Acquire before it is lent out, so a lease
// starts on a live connection outside any transaction. A connection lost
// while lent fails its statements, and is repaired once given back.
class Pool {
 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), conn_(std::exchange(other.conn_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_; }

   private:
    friend class Pool;
    Lease(Pool* pool, Connection* conn) : pool_(pool), conn_(conn) {}

    Pool* pool_;
    Connection* conn_;
  };

  static constexpr std::chrono::milliseconds kDefaultWait{30000};

  // Opens size connections (at least one) to url, as Connection::Open
  // does, before it returns. Failure: the first connection's.
  static Result<std::unique_ptr<Pool>> Open(std::string_view url, size_t size);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Every lease must be gone by then.
  ~Pool() = default;

  // Lends a connection, waiting up to wait for one to be given back when
  // all are out. Failure: "pg pool: no connection free after N ms", or
  // "pg pool: pg reconnect: ..." when a broken one cannot be reconnected
  // (it stays in the pool, to be tried again by the next Acquire).
  Result<Lease> Acquire(std::chrono::milliseconds wait = kDefaultWait);

  size_t size() const { return conns_.size(); }

 private:
  explicit Pool(std::vector<std::unique_ptr<Connection>> conns);
  void GiveBack(Connection* conn) noexcept;

  const std::vector<std::unique_ptr<Connection>> conns_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Connection*> idle_;  // guarded by mu_
};

}  // namespace kivo::db::pg
