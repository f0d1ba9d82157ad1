// A thin RAII layer over the SQLite 3 C API: compiled statements with "?"
// parameters, transactions that roll back unless committed, and the one
// helper that turns a SQLite failure into a kivo::Error.
//
// Nothing here locks. Every object works on a raw connection that the
// caller must hold exclusively (db::Conn) for the object's whole life.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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

// One compiled statement, finalised by the destructor. Move-only.
class Statement {
 public:
  // Compiles the first statement of sql. Failure: the database's message.
  static Result<Statement> Prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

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
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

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
};

// An explicit transaction on one connection. Begin starts it (BEGIN
// IMMEDIATE: every transaction of the catalogue writes, so it takes the write
// lock up front and cannot fail half-way for want of it). The destructor
// rolls back whatever was not committed, so every early return undoes the
// transaction's work.
class Transaction {
 public:
  // Failure: the database's message, unwrapped.
  static Result<Transaction> Begin(sqlite3* db);

  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits. Failure: the database's message, unwrapped; the transaction is
  // then rolled back by the destructor if SQLite left it open.
  Status Commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}

  sqlite3* db_;  // nullptr once committed or moved from
};

// A read transaction on one connection: BEGIN (deferred), so every
// statement until it ends reads the one snapshot taken at its first read,
// whatever commits meanwhile. The destructor ends it; a read transaction
// has nothing to keep or undo, so no commit step is needed.
class ReadTransaction {
 public:
  // Failure: the database's message, unwrapped.
  static Result<ReadTransaction> Begin(sqlite3* db);

  ReadTransaction(ReadTransaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)) {}
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  explicit ReadTransaction(sqlite3* db) : db_(db) {}

  sqlite3* db_;  // nullptr once moved from
};

// Runs sql, which may hold several statements and takes no parameters, in
// one call. Failure: the database's message.
Status ExecScript(sqlite3* db, const char* sql);

}  // namespace kivo::db
