#include "db/sqlite.h"

namespace kivo::db {

Error SqliteError(sqlite3* db, std::string_view context) {
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  if (!context.empty()) msg = std::string(context) + ": " + msg;
  return Error(std::move(msg));
}

Error NoRowsError() {
  return Error(std::string(kNoRowsMessage), ErrorKind::kNoRows);
}

Result<Statement> Statement::Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                              &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = SqliteError(db);
    sqlite3_finalize(stmt);
    return Fail(std::move(err));
  }
  if (stmt == nullptr) return Fail("empty statement");
  return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Finalising also resets: the statement releases its read or write lock and
// no longer counts as an open result set on the connection.
Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::Bind(int pos, int64_t value) {
  if (sqlite3_bind_int64(stmt_, pos, value) != SQLITE_OK) return Fail(SqliteError(db_));
  return {};
}

Status Statement::Bind(int pos, std::string_view value) {
  // A non-null pointer even for an empty text, so "" binds as '' and not
  // as NULL.
  const char* data = value.empty() ? "" : value.data();
  if (sqlite3_bind_text64(stmt_, pos, data, value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return Fail(SqliteError(db_));
  }
  return {};
}

Status Statement::Bind(int pos, const Value& value) {
  return std::visit([&](const auto& v) { return BindOne(pos, v); }, value);
}

Status Statement::BindValues(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto st = Bind(static_cast<int>(i + 1), values[i]); !st) return st;
  }
  return {};
}

Result<bool> Statement::Step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return Fail(SqliteError(db_));
  }
}

Status Statement::Exec() {
  for (;;) {
    auto row = Step();
    if (!row) return Fail(std::move(row.error()));
    if (!*row) return {};
  }
}

int64_t Statement::Changes() const { return sqlite3_changes64(db_); }

namespace {

const char* TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

Error ColumnTypeError(sqlite3_stmt* stmt, int col, const char* target) {
  const char* name = sqlite3_column_name(stmt, col);
  return Error(std::string("column ") + (name != nullptr ? name : "?") +
               ": cannot read " + TypeName(sqlite3_column_type(stmt, col)) +
               " as " + target);
}

}  // namespace

Status Statement::ScanColumn(int col, std::string& out) {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) {
    return Fail(ColumnTypeError(stmt_, col, "text"));
  }
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (text == nullptr && n != 0) return Fail(SqliteError(db_));
  out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
  return {};
}

Status Statement::ScanColumn(int col, int64_t& out) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
    return Fail(ColumnTypeError(stmt_, col, "integer"));
  }
  out = sqlite3_column_int64(stmt_, col);
  return {};
}

Status Statement::ScanColumn(int col, bool& out) {
  int64_t v = 0;
  if (auto st = ScanColumn(col, v); !st) return st;
  out = v != 0;
  return {};
}

Result<Transaction> Transaction::Begin(sqlite3* db) {
  if (auto st = ExecScript(db, "BEGIN IMMEDIATE"); !st) return Fail(std::move(st.error()));
  return Transaction(db);
}

Transaction::~Transaction() {
  // A failed COMMIT can leave the transaction open (SQLITE_BUSY); only then
  // is there something to roll back.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    // Ignoring errors on purpose: SQLite rolls back by itself when ROLLBACK
    // cannot run, and there is no caller left to tell.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status Transaction::Commit() {
  if (auto st = ExecScript(db_, "COMMIT"); !st) return st;
  db_ = nullptr;
  return {};
}

Result<ReadTransaction> ReadTransaction::Begin(sqlite3* db) {
  if (auto st = ExecScript(db, "BEGIN"); !st) return Fail(std::move(st.error()));
  return ReadTransaction(db);
}

ReadTransaction::~ReadTransaction() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    // Ignoring errors on purpose: ending a transaction that wrote nothing
    // cannot lose anything, and ROLLBACK never waits for a lock.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status ExecScript(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error err = msg != nullptr ? Error(msg) : SqliteError(db);
    sqlite3_free(msg);
    return Fail(std::move(err));
  }
  return {};
}

}  // namespace kivo::db
