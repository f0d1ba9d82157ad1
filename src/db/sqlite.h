// A thin RAII layer over the SQLite 3 C API: compiled statements with "?"
// parameters, transactions that roll back unless committed, and the one
// helper that turns a SQLite failure into a kivo::Error.
//
// Nothing here locks. Every object works on a raw connection that the
// caller must hold exclusively (db::Conn) for the object's whole life.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"

namespace kivo::db {

// The database's own message for the last failure on db (sqlite3_errmsg),
// prefixed by "context: " when a context is given. Read it before anything
// else runs on the connection, or the message is lost.
Error SqliteError(sqlite3* db, std::string_view context = {});

// The message of the distinguished no-rows error.
inline constexpr std::string_view kNoRowsMessage = "sql: no rows in result set";

// The error a single-row statement gives when it found no row. Callers
// recognise it by kind (ErrorKind::kNoRows), never by its text.
Error NoRowsError();

// A value bound to a "?" of a statement assembled at run time.
using Value = std::variant<int64_t, std::string>;

class StatementCache;

// One statement kept by a StatementCache.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  uint64_t last_used = 0;  // the cache's clock at the last Take
  bool lent = false;       // a handle holds it now
};

// One compiled statement. Move-only. Either its own (Prepare), finalised by
// the destructor, or lent by a StatementCache (StatementCache::Take), which
// the destructor gives back reset and with its bindings cleared. Either
// way, once the handle is gone the statement is not busy: it holds no lock
// and no open result set.
class Statement {
 public:
  // Compiles the first statement of sql. Failure: the database's message.
  static Result<Statement> Prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Release(); }

  // Binds one value to the "?" at position pos (counted from 1). Texts are
  // copied, so the argument need not outlive the call.
  Status Bind(int pos, int64_t value);
  Status Bind(int pos, std::string_view value);
  Status Bind(int pos, const Value& value);

  // Binds args to positions 1, 2, ... in order. Integers and bools go in as
  // 64-bit integers, everything convertible to string_view as text.
  template <typename... Args>
  Status BindAll(const Args&... args) {
    int pos = 0;
    Status st;
    ((st = st ? BindOne(++pos, args) : st), ...);
    return st;
  }
  Status BindValues(const std::vector<Value>& values);

  // Advances to the next row: true when one is ready, false when the
  // statement is done. Failure: the database's message.
  Result<bool> Step();

  // Runs a statement that gives no rows to its end.
  Status Exec();

  // Reads the columns of the current row into outs, from column 0 on. A
  // column whose type does not fit its target (a NULL into a text, a text
  // into an integer) fails, naming the column.
  template <typename... Outs>
  Status Scan(Outs&... outs) {
    int col = 0;
    Status st;
    ((st = st ? ScanColumn(col++, outs) : st), ...);
    return st;
  }

  // Rows changed by the last INSERT, UPDATE or DELETE on the connection.
  int64_t Changes() const;

 private:
  friend class StatementCache;
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache = nullptr,
            CachedStatement* slot = nullptr)
      : db_(db), stmt_(stmt), cache_(cache), slot_(slot) {}

  // Finalises an own statement or gives a lent one back; the handle is
  // empty afterwards.
  void Release() noexcept;

  template <typename T>
  Status BindOne(int pos, const T& value) {
    if constexpr (std::is_integral_v<T>) {
      return Bind(pos, static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, Value>) {
      return Bind(pos, value);
    } else {
      return Bind(pos, std::string_view(value));
    }
  }

  Status ScanColumn(int col, std::string& out);
  Status ScanColumn(int col, int64_t& out);
  Status ScanColumn(int col, bool& out);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;  // the lender, or nullptr when stmt_ is own
  CachedStatement* slot_ = nullptr;  // stmt_'s entry in cache_
};

// The compiled statements of one connection, kept for reuse and keyed by
// their SQL text, so that a text is compiled once per connection and not
// once per call.
//
// 1. Take lends a statement out inside a Statement handle; destroying the
//    handle gives it back reset (no lock, no open result set, not busy) and
//    with its bindings cleared. The normal path never finalises it: a
//    statement whose step failed is reset like any other and stays usable.
// 2. A text that is lent out already is compiled afresh for the second
//    taker, and that copy is the handle's own (finalised with it). A text
//    is kept once.
// 3. At most capacity statements are kept. Taking a new text when full
//    first finalises the idle statement taken longest ago; when every kept
//    statement is lent out, the new one is the handle's own instead.
// 4. A kept statement outlives schema changes: SQLite compiles it again on
//    its next step when the schema it was compiled against has changed.
// 5. No locking: the cache is used only by whoever holds its connection
//    (db::Conn), and every handle it lent is destroyed before the
//    connection is given up, so lent() is 0 whenever nobody holds it.
// 6. Destroying the cache finalises every kept statement; none may be lent
//    out then. It does not close the connection.
class StatementCache {
 public:
  static constexpr size_t kDefaultCapacity = 64;

  explicit StatementCache(sqlite3* db, size_t capacity = kDefaultCapacity)
      : db_(db), capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The statement for sql, ready to bind (no value bound). Failure: the
  // database's message, as Statement::Prepare gives it.
  Result<Statement> Take(std::string_view sql);

  sqlite3* db() const { return db_; }
  // Statements kept, lent out or not.
  size_t size() const { return entries_.size(); }
  // Kept statements lent out now.
  size_t lent() const { return lent_; }

 private:
  friend class Statement;

  // Heterogeneous look-up, so that finding a text copies nothing.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  void GiveBack(CachedStatement& slot) noexcept;
  // Finalises the idle statement taken longest ago; false when every kept
  // statement is lent out.
  bool EvictOne();

  sqlite3* const db_;
  const size_t capacity_;
  uint64_t clock_ = 0;  // counts Takes, for eviction
  size_t lent_ = 0;
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> entries_;
};

// An explicit transaction on one connection, given by its statement cache
// (BEGIN, COMMIT and ROLLBACK are kept there like any statement). Begin
// starts it (BEGIN IMMEDIATE: every transaction of the catalogue writes, so
// it takes the write lock up front and cannot fail half-way for want of
// it). The destructor rolls back whatever was not committed, so every early
// return undoes the transaction's work.
class Transaction {
 public:
  // Failure: the database's message, unwrapped.
  static Result<Transaction> Begin(StatementCache& conn);

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits. Failure: the database's message, unwrapped; the transaction is
  // then rolled back by the destructor if SQLite left it open.
  Status Commit();

 private:
  explicit Transaction(StatementCache& conn) : conn_(&conn) {}

  StatementCache* conn_;  // nullptr once committed or moved from
};

// A read transaction on one connection, given by its statement cache:
// BEGIN (deferred), so every statement until it ends reads the one snapshot
// taken at its first read, whatever commits meanwhile. The destructor ends
// it; a read transaction has nothing to keep or undo, so no commit step is
// needed.
class ReadTransaction {
 public:
  // Failure: the database's message, unwrapped.
  static Result<ReadTransaction> Begin(StatementCache& conn);

  ReadTransaction(ReadTransaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  explicit ReadTransaction(StatementCache& conn) : conn_(&conn) {}

  StatementCache* conn_;  // nullptr once moved from
};

// Runs sql, which may hold several statements and takes no parameters, in
// one call. Failure: the database's message.
Status ExecScript(sqlite3* db, const char* sql);

}  // namespace kivo::db
