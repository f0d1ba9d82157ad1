// Shared by the catalogue's own files only: the lock token and the unlocked
// variants of the reads that other catalogue functions build on.
#pragma once

#include <cassert>
#include <mutex>

#include "db/db.h"
#include "db/sqlite.h"

namespace kivo::db {

// Exclusive use of one catalogue connection for the life of the object:
// the writer (Lock) or a reader (LockReader). Holding a Conn is the proof
// that a function may touch that connection; the unlocked variants below
// take one instead of the DB so they cannot be called without it. Never
// create a second Conn on a thread that holds one (note 4 of db.h).
// Statements come from the connection's cache (Prepare, PrepareBound) in
// handles that are locals of the holder, declared after its Conn, so each
// is reset and given back before the Conn ends; debug builds check at the
// end that none is lent out or busy (note 5 of db.h).
class Conn {
 public:
  // The writer; waits for DB::mutex_.
  explicit Conn(DB& db) : db_(db), statements_(*db.statements_), conn_(db.conn_), lock_(db.mutex_) {
    db_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  ~Conn() {
    // Note 5 of db.h: every statement handle is gone (statement handles are
    // locals of the function that holds this Conn and die before it), so no
    // statement is busy, and no transaction is open.
    assert(statements_.lent() == 0);
    assert(NoStatementBusy());
    assert(sqlite3_get_autocommit(conn_) != 0);
    if (writes()) {
      db_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      db_.write_generation_.fetch_add(1, std::memory_order_release);
    } else {
      --readers_held_;
      db_.GiveReader(statements_);
    }
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* get() const { return conn_; }
  // True on the writer, false on a reader.
  bool writes() const { return lock_.owns_lock(); }

  // The connection's compiled statement for sql, from its cache; the
  // handle must not outlive this Conn. Failure: the database's message.
  Result<Statement> Prepare(std::string_view sql) { return statements_.Take(sql); }
  StatementCache& statements() { return statements_; }

  // True when the calling thread holds the writer or a reader already; used
  // by debug checks to catch a second connection on one thread before it
  // deadlocks.
  static bool HeldByThisThread(DB& db) {
    return readers_held_ > 0 ||
           db.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  friend Conn LockReader(DB& db);
  friend class SqliteSession;
  struct ReaderTag {};
  Conn(DB& db, ReaderTag) : db_(db), statements_(db.TakeReader()), conn_(statements_.db()) {
    ++readers_held_;
  }

  bool NoStatementBusy() const {
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn_, nullptr); s != nullptr;
         s = sqlite3_next_stmt(conn_, s)) {
      if (sqlite3_stmt_busy(s) != 0) return false;
    }
    return true;
  }

  // Readers the calling thread holds: 0 or 1 (note 4 of db.h).
  static inline thread_local int readers_held_ = 0;

  DB& db_;
  StatementCache& statements_;  // conn_'s
  sqlite3* const conn_;
  std::unique_lock<std::mutex> lock_;  // owns DB::mutex_ on the writer only
};

// Takes the writer, first checking (in debug builds) that this thread holds
// no connection already.
inline Conn Lock(DB& db) {
  assert(!Conn::HeldByThisThread(db) && "catalogue connection locked twice");
  return Conn(db);
}

// Takes an idle reader, waiting while every reader is lent out, with the
// same debug check.
inline Conn LockReader(DB& db) {
  assert(!Conn::HeldByThisThread(db) && "catalogue connection locked twice");
  return Conn(db, Conn::ReaderTag{});
}

namespace unlocked {

// GetAsset of db/operations.h on the connection c holds.
Result<std::optional<models::Asset>> GetAsset(Conn& c, const std::string& id);

}  // namespace unlocked

// Takes sql's statement from the connection's cache and binds args in
// order; on failure the error is wrapped with context. The statement, ready
// to step, on success; it goes back to the cache with its handle.
template <typename... Args>
Result<Statement> PrepareBound(Conn& c, std::string_view context, std::string_view sql,
                               const Args&... args) {
  auto st = c.Prepare(sql);
  if (!st) return Fail(std::move(st.error()).Wrap(context));
  if (auto b = st->BindAll(args...); !b) return Fail(std::move(b.error()).Wrap(context));
  return st;
}

// Runs one statement that gives no rows; failures are wrapped with context.
template <typename... Args>
Status ExecBound(Conn& c, std::string_view context, std::string_view sql, const Args&... args) {
  auto st = PrepareBound(c, context, sql, args...);
  if (!st) return Fail(std::move(st.error()));
  if (auto r = st->Exec(); !r) return Fail(std::move(r.error()).Wrap(context));
  return {};
}

// PrepareBound for statements assembled at run time, whose values come as
// a list in the order of their "?".
inline Result<Statement> PrepareValues(Conn& c, std::string_view context, std::string_view sql,
                                       const std::vector<Value>& values) {
  auto st = c.Prepare(sql);
  if (!st) return Fail(std::move(st.error()).Wrap(context));
  if (auto b = st->BindValues(values); !b) return Fail(std::move(b.error()).Wrap(context));
  return st;
}

// Reads every row of a prepared query with read(stmt, record). A failure of
// read is wrapped with scan_context; a failure of stepping is returned
// unwrapped (the error that ended the rows). The statement is reset (and,
// when cached, given back) when st goes out of scope in the caller.
template <typename T, typename ReadRow>
Result<std::vector<T>> ReadAll(Statement& st, std::string_view scan_context, ReadRow read) {
  std::vector<T> out;
  for (;;) {
    auto row = st.Step();
    if (!row) return Fail(std::move(row.error()));
    if (!*row) return out;
    T rec{};
    if (auto s = read(st, rec); !s) return Fail(std::move(s.error()).Wrap(scan_context));
    out.push_back(std::move(rec));
  }
}

}  // namespace kivo::db
