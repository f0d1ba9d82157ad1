// The catalogue in PostgreSQL (db/catalogue.h), for several kivo
// processes on one database: the operations of db/operations.h on
// PostgreSQL's backend (db/pg/pg_backend.h), with the schema of
// db/schema.h.
//
// NOTES ON THE DESIGN
// 1. The schema means what the SQLite one means (db/db.cpp): the same
//    tables, keys and cascades. Text columns are COLLATE "C", so names sort
//    and compare bytewise as in SQLite; times are timestamptz and come back
//    as RFC 3339 UTC text with whole seconds ("2024-05-01T12:34:56Z");
//    a note's resolved is a boolean.
// 2. A search matches original_name or description with LIKE "%text%",
//    ASCII case ignored and "%" and "_" as wildcards (no escape character),
//    as SQLite's LIKE does; trigram indexes (pg_trgm) over the ASCII-folded
//    columns narrow the rows first.
// 3. Every read of several statements runs in one REPEATABLE READ READ ONLY
//    transaction, so it sees one committed state, as in SQLite. Writes of
//    several statements are one transaction; where one takes the locks of
//    several rows that others may take too (the new names of an asset's
//    tags), it takes them in byte order, so that concurrent writes wait for
//    each other in turn and never deadlock, as SQLite's one writer never
//    does. A listing's statements are server-side cursors of that
//    transaction, fetched a batch at a time; one that searches reads the
//    lists of each batch of assets by their ids instead
//    (Session::ReadsListsByBatch in db/backend.h).
// 4. LockAsset takes a session advisory lock keyed by the asset id on a
//    connection of its own (a second, smaller pool), so that waiting for a
//    lease never holds a connection the operation itself needs.
// 5. WriteGeneration gives a new number on every call: other nodes write
//    too, so no reply may be kept on the strength of this node's writes.
// 6. Every value is a statement parameter; statement texts are assembled
//    from fixed pieces only.
// 7. PostgreSQL's text holds UTF-8 without NUL bytes only; SQLite's holds
//    any bytes, and requests may carry any. A look-up or change by a key
//    (an id, a tag, a category) that is not such text finds and changes
//    nothing, as no row can have it, without asking the server (which
//    would refuse the text). A search is the pattern as SQLite's LIKE
//    reads those bytes (up to the first NUL, and through SQLite's UTF-8
//    reader). A listing's position whose texts are not such text, or whose
//    created_at is not a time as the catalogue writes them, is compared as
//    bytes, as SQLite compares text. Storing such a text fails.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "db/catalogue.h"
#include "db/pg/pg.h"
#include "db/pg/pg_backend.h"
#include "db/sql_catalogue.h"

namespace kivo::db {

class PgCatalogue final : public SqlCatalogue {
 public:
  // Connects to url (postgres://...), creates the schema where it is
  // missing (the pg_trgm extension included) and opens the pools. Errors:
  // "open db: %w" (never with the password), "apply schema: %w".
  static Result<std::unique_ptr<PgCatalogue>> Open(std::string_view url);

  uint64_t WriteGeneration() const override;
  size_t MaxSearchBytes() const override;
  Result<std::unique_ptr<AssetLease>> LockAsset(const std::string& id) override;

 private:
  PgCatalogue(std::unique_ptr<pg::Pool> pool, std::unique_ptr<pg::Pool> locks)
      : pool_(std::move(pool)), locks_(std::move(locks)), backend_(*pool_) {}

  Backend& backend() override { return backend_; }

  // Constant after Open.
  const std::unique_ptr<pg::Pool> pool_;   // every statement
  const std::unique_ptr<pg::Pool> locks_;  // the connections that hold leases (note 4)
  PgBackend backend_;                      // on pool_
  mutable std::atomic<uint64_t> generation_{0};
};

}  // namespace kivo::db
