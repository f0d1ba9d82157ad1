/*
 * Lends out SQLite connections as sessions: a reader for Read, the writer for Write. A session
 * prepares its statements through its connection's cache and holds at most one transaction of each
 * kind as a member, so destroying the session ends them. Write opens no transaction; that takes a
 * call to Begin.
 */
#include "db/sqlite_backend.h"

namespace kivo::db {

SqliteSession::SqliteSession(DB& db, bool write) {
  assert(!Conn::HeldByThisThread(db) && "catalogue connection locked twice");
  // Conn is built inside the session's own storage, so the destructor has to call ~Conn itself.
  conn_ = write ? new (owned_) Conn(db) : new (owned_) Conn(db, Conn::ReaderTag{});
  owns_ = true;
}

SqliteSession::~SqliteSession() {
  // The transactions end before the connection goes back (note 5).
  tx_.reset();
  snapshot_.reset();
  if (owns_) conn_->~Conn();
}

Result<Rows> SqliteSession::Query(std::string_view context, const Sql& sql,
                                  std::span<const Arg> values) {
  auto st = conn_->Prepare(sql.For(Dialect::kSqlite));
  if (!st) return Fail(std::move(st).error().Wrap(context));
  int pos = 0;
  for (const Arg& v : values) {
    // Positions count from 1, so pos is raised before use: the first value binds at 1.
    Status bound = std::holds_alternative<int64_t>(v)
                       ? st->Bind(++pos, std::get<int64_t>(v))
                       : st->Bind(++pos, std::get<std::string_view>(v));
    if (!bound) return Fail(std::move(bound).error().Wrap(context));
  }
  return Rows(std::move(*st), context);
}

Status SqliteSession::Begin() {
  auto tx = Transaction::Begin(conn_->statements());
  if (!tx) return Fail(std::move(tx).error().Wrap("begin tx"));
  tx_.emplace(std::move(*tx));
  return {};
}

Status SqliteSession::Commit() {
  Status st = tx_->Commit();
  // Runs after the result is taken: if COMMIT failed and left the transaction open, this rolls it
  // back.
  tx_.reset();
  return st;
}

Status SqliteSession::BeginSnapshot() {
  auto tx = ReadTransaction::Begin(conn_->statements());
  if (!tx) return Fail(std::move(tx).error().Wrap("begin read tx"));
  snapshot_.emplace(std::move(*tx));
  return {};
}

Result<std::unique_ptr<Session>> SqliteBackend::Read(std::string_view, bool snapshot) {
  auto s = std::make_unique<SqliteSession>(db_, false);
  if (snapshot) {
    // Returning here destroys s, which gives the connection back.
    if (auto st = s->BeginSnapshot(); !st) return Fail(std::move(st).error());
  }
  return std::unique_ptr<Session>(std::move(s));
}

Result<std::unique_ptr<Session>> SqliteBackend::Write(std::string_view) {
  return std::unique_ptr<Session>(std::make_unique<SqliteSession>(db_, true));
}

}  // namespace kivo::db
