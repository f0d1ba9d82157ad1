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
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = SqliteError(db);
    sqlite3_finalize(stmt);
    return Fail(std::move(err));
  }
  if (stmt == nullptr) return Fail("empty statement");
  return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

// Either way the statement is reset (finalising resets too): it releases
// its read or write lock and no longer counts as an open result set on the
// connection.
void Statement::Release() noexcept {
  if (cache_ != nullptr) {
    cache_->GiveBack(*slot_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_ = nullptr;
  slot_ = nullptr;
}

StatementCache::~StatementCache() {
  for (auto& [sql, slot] : entries_) sqlite3_finalize(slot.stmt);
}

Result<Statement> StatementCache::Take(std::string_view sql) {
  ++clock_;
  auto it = entries_.find(sql);
  if (it != entries_.end() && !it->second.lent) {
    CachedStatement& slot = it->second;
    slot.lent = true;
    slot.last_used = clock_;
    ++lent_;
    return Statement(db_, slot.stmt, this, &slot);
  }
  auto own = Statement::Prepare(db_, sql);
  if (!own || it != entries_.end()) return own;  // note 2: kept once
  if (entries_.size() >= capacity_ && !EvictOne()) return own;
  // The compiled statement moves from the handle into the cache, and the
  // handle borrows it back.
  CachedStatement& slot = entries_.try_emplace(std::string(sql)).first->second;
  slot.stmt = std::exchange(own->stmt_, nullptr);
  slot.lent = true;
  slot.last_used = clock_;
  ++lent_;
  return Statement(db_, slot.stmt, this, &slot);
}

void StatementCache::GiveBack(CachedStatement& slot) noexcept {
  // Ignoring the results on purpose: after a failed step reset repeats that
  // step's error, which its caller has had already, and leaves the
  // statement ready to run again.
  sqlite3_reset(slot.stmt);
  sqlite3_clear_bindings(slot.stmt);
  slot.lent = false;
  --lent_;
}

bool StatementCache::EvictOne() {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.lent) continue;
    if (oldest == entries_.end() || it->second.last_used < oldest->second.last_used) {
      oldest = it;
    }
  }
  if (oldest == entries_.end()) return false;
  sqlite3_finalize(oldest->second.stmt);
  entries_.erase(oldest);
  return true;
}

Status Statement::Bind(int pos, int64_t value) {
  if (sqlite3_bind_int64(stmt_, pos, value) != SQLITE_OK) return Fail(SqliteError(db_));
  return {};
}

Status Statement::Bind(int pos, std::string_view value) {
  // A non-null pointer even for an empty text, so "" binds as '' and not
  // as NULL.
  const char* data = value.empty() ? "" : value.data();
  if (sqlite3_bind_text64(stmt_, pos, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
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

int64_t Statement::Changes() const {
  return sqlite3_changes64(db_);
}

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
  return Error(std::string("column ") + (name != nullptr ? name : "?") + ": cannot read " +
               TypeName(sqlite3_column_type(stmt, col)) + " as " + target);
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

namespace {

// Runs a statement without parameters or rows, kept in conn.
Status RunKept(StatementCache& conn, std::string_view sql) {
  auto st = conn.Take(sql);
  if (!st) return Fail(std::move(st.error()));
  return st->Exec();
}

// Ends an open transaction. Ignoring errors on purpose: SQLite rolls back
// by itself when ROLLBACK cannot run, a transaction that wrote nothing loses
// nothing, ROLLBACK never waits for a lock, and there is no caller left to
// tell.
void RollBackIfOpen(StatementCache* conn) {
  if (conn != nullptr && sqlite3_get_autocommit(conn->db()) == 0) {
    (void)RunKept(*conn, "ROLLBACK");
  }
}

}  // namespace

Result<Transaction> Transaction::Begin(StatementCache& conn) {
  if (auto st = RunKept(conn, "BEGIN IMMEDIATE"); !st) return Fail(std::move(st.error()));
  return Transaction(conn);
}

// A failed COMMIT can leave the transaction open (SQLITE_BUSY); only then
// is there something to roll back.
Transaction::~Transaction() {
  RollBackIfOpen(conn_);
}

Status Transaction::Commit() {
  if (auto st = RunKept(*conn_, "COMMIT"); !st) return st;
  conn_ = nullptr;
  return {};
}

Result<ReadTransaction> ReadTransaction::Begin(StatementCache& conn) {
  if (auto st = RunKept(conn, "BEGIN"); !st) return Fail(std::move(st.error()));
  return ReadTransaction(conn);
}

ReadTransaction::~ReadTransaction() {
  RollBackIfOpen(conn_);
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
