// Shared by the catalogue's own files only: the lock token and the unlocked
// variants of the reads that other catalogue functions build on.
#pragma once

#include <cassert>
#include <mutex>

#include "db/db.h"
#include "db/sqlite.h"

namespace kivo::db {

// Exclusive use of the catalogue connection for the life of the object.
// Holding a Conn is the proof that a function may touch the connection; the
// unlocked variants below take one instead of the DB so they cannot be
// called without it. Never create a second Conn on a thread that holds one:
// the mutex is not recursive.
class Conn {
 public:
  explicit Conn(DB& db) : db_(db), lock_(db.mutex_) {
    db_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  ~Conn() {
    // Invariant 3 of db.h: nothing stays open on the connection.
    assert(sqlite3_next_stmt(db_.conn_, nullptr) == nullptr);
    assert(sqlite3_get_autocommit(db_.conn_) != 0);
    db_.owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* get() const { return db_.conn_; }

  // True when the calling thread holds the connection already; used by
  // debug checks to catch a second lock on one thread before it deadlocks.
  static bool HeldByThisThread(DB& db) {
    return db.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  DB& db_;
  std::unique_lock<std::mutex> lock_;
};

// Takes the connection, first checking (in debug builds) that this thread
// does not hold it already.
inline Conn Lock(DB& db) {
  assert(!Conn::HeldByThisThread(db) && "catalogue connection locked twice");
  return Conn(db);
}

namespace unlocked {

Result<std::optional<models::Asset>> GetAsset(Conn& c, const std::string& id);
Result<std::optional<std::vector<std::string>>> TagsForAsset(
    Conn& c, const std::string& asset_id);
Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(
    Conn& c, const std::string& asset_id);
Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(
    Conn& c, const std::string& asset_id);

}  // namespace unlocked

// Prepares sql and binds args in order; on failure the error is wrapped with
// context. The statement, ready to step, on success.
template <typename... Args>
Result<Statement> PrepareBound(Conn& c, std::string_view context,
                               std::string_view sql, const Args&... args) {
  auto st = Statement::Prepare(c.get(), sql);
  if (!st) return Fail(std::move(st.error()).Wrap(context));
  if (auto b = st->BindAll(args...); !b) return Fail(std::move(b.error()).Wrap(context));
  return st;
}

// Runs one statement that gives no rows; failures are wrapped with context.
template <typename... Args>
Status ExecBound(Conn& c, std::string_view context, std::string_view sql,
                 const Args&... args) {
  auto st = PrepareBound(c, context, sql, args...);
  if (!st) return Fail(std::move(st.error()));
  if (auto r = st->Exec(); !r) return Fail(std::move(r.error()).Wrap(context));
  return {};
}

// Reads every row of a prepared query with read(stmt, record). A failure of
// read is wrapped with scan_context; a failure of stepping is returned
// unwrapped (the error that ended the rows). The statement is finalised
// when st goes out of scope in the caller.
template <typename T, typename ReadRow>
Result<std::vector<T>> ReadAll(Statement& st, std::string_view scan_context,
                               ReadRow read) {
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

// An empty list becomes the absent list.
template <typename T>
std::optional<std::vector<T>> AbsentIfEmpty(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace kivo::db
