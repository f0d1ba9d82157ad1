// The SQLite catalogue: one database file (kivo.db) and the free functions
// that read and write it. Every function takes the shared handle first.
// These are the contracts of the Catalogue interface (db/catalogue.h) and
// of every backend: each function is the operation of the same name in
// db/operations.h, which SQLite's catalogue (db/sqlite_catalogue.h) and
// PostgreSQL's (db/pg/pg_catalogue.h) both run; the types they share with
// every backend are declared in db/catalogue.h.
//
// NOTES ON THE DESIGN OF THE CATALOGUE
//
// 1. The catalogue has one writing connection and a small pool of reading
//    connections, all on the same file in WAL mode. Every statement that
//    changes the file, and every transaction that does, runs on the writer
//    while its user holds DB::mutex_ (through a Conn from Lock): writes are
//    serialised within the process, and no caller ever sees SQLITE_BUSY or
//    a locking error from another thread.
// 2. Every read runs on a reader lent out by the pool (LockReader); a caller
//    that finds every reader lent out waits until one comes back. Readers
//    are opened read-only and query_only, so a write there fails instead of
//    by-passing the writer's mutex. In WAL mode readers and the writer do
//    not wait for each other: an open read does not hold up a commit, and an
//    open write transaction does not hold up a read.
// 3. What a read sees: only committed data. A read that runs several
//    statements (GetAsset, ListAssets, OpenAssetList, OpenAssetsByID,
//    LinkedAssets, ListCatalogueFiles, ReadAssetIndex) runs them in one
//    read transaction, so it sees the single state committed before its
//    first statement ran, and none of what commits after. A read that
//    starts after a write's commit has returned sees that write.
// 4. Each public function takes one connection, once, and keeps it until it
//    returns: a transaction holds the writer from BEGIN to COMMIT or
//    ROLLBACK. Operations that build on others run them on the connection
//    (the Session of db/backend.h) they hold. A thread
//    never holds two connections at once (debug builds check): a second
//    reader could wait for itself, and a reader taken by a writer would not
//    see the writer's own uncommitted work.
// 5. When a function releases a connection, no statement on it is busy
//    and no transaction is active. Each connection keeps its compiled
//    statements for reuse (StatementCache in db/sqlite.h); a function takes
//    them through handles that live inside its hold on the connection, and
//    a handle's end resets its statement, closing the result set whether it
//    was read to its end or abandoned. Kept statements stay compiled (not
//    busy) between holders.
// 6. Before the handle is given out, Open checks that the writer has foreign
//    keys on (the ON DELETE CASCADE clauses rely on it), the WAL journal and
//    synchronous FULL, and that every reader is query_only on the WAL file.
// 7. Every value reaches SQL through a "?" parameter; statement texts are
//    assembled only from fixed pieces.
// 8. Every name in `tags` is an output of NormalizeTag: not empty, only
//    a-z, 0-9 and "-", no "-" at either end.
// 9. Replacing a set (an asset's tags or projects) happens in one
//    transaction, and so does every change UpdateAsset makes: on any failure
//    the asset, its sets and the tag vocabulary are as they were.
// 10. Every connection is opened without SQLite's own per-connection mutex
//     (SQLITE_OPEN_NOMUTEX): the Conn that lends it out is its only lock
//     (notes 1 and 2), so a second lock on every call would buy nothing.
//     SQLite's memory statistics are off for the same reason (they take a
//     global mutex on every allocation); the first Open in the process turns
//     them off, before the library is initialised.
// 11. The search index (db/search_index.h) holds the trigrams of every
//     asset's name and description: triggers on assets keep it in step in
//     the transaction of every write, and Open builds it where it is
//     missing. A search reads it only to narrow the rows that LIKE checks.
//
// Errors: each function wraps the failure of its own step with a short
// lower-case context ("insert asset: UNIQUE constraint failed: assets.id");
// an error of a catalogue function it calls passes through unchanged. A
// missing record is no error: single-record reads give nullopt, and updates
// and deletes of a missing identifier succeed without changing anything,
// except RenameProject and DeleteProject (ErrorKind::kNoRows); UpdateAsset
// gives nullopt.
//
// Timestamps are taken once per write (NowTimestamp) and, where a record is
// passed in, also stored on the caller's record.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/catalogue.h"
#include "models/models.h"
#include "util/error.h"

namespace kivo::db {

class Conn;
class StatementCache;

// The catalogue handle: one writing connection and a pool of reading ones,
// shared by all threads (notes 1 and 2). Safe to use from any number of
// threads at once; writes are serialised, reads run side by side.
class DB {
 public:
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  // Closes every connection. No catalogue call may be running.
  ~DB();

 private:
  friend class Conn;
  friend Result<std::unique_ptr<DB>> Open(const std::string& path);
  friend size_t MaxSearchBytes(const DB& db);
  friend uint64_t WriteGeneration(const DB& db);
  explicit DB(sqlite3* writer);

  // TakeReader waits for an idle reader and lends it out; GiveReader takes
  // it back and wakes one waiting caller. A reader is its statement cache,
  // whose db() is the connection.
  StatementCache& TakeReader();
  void GiveReader(StatementCache& reader);

  // Constant after construction (until the destructor).
  sqlite3* const conn_;                         // the writer
  std::unique_ptr<StatementCache> statements_;  // the writer's

  // Constant once Open has returned the handle. Each reader is its
  // statement cache; the handle owns the connection as well.
  std::vector<std::unique_ptr<StatementCache>> readers_;
  size_t max_search_bytes_ = 0;

  // Serialises every use of conn_ (note 1). Guards the writer's state: its
  // kept statements (statements_), the transaction, the last error message.
  std::mutex mutex_;
  // The thread holding mutex_, for the debug check that nobody locks twice.
  std::atomic<std::thread::id> owner_{};
  // Uses of the writer that have ended (WriteGeneration).
  std::atomic<uint64_t> write_generation_{0};

  // Guards idle_readers_: the readers not lent out. pool_cv_ is signalled
  // each time one comes back.
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::vector<StatementCache*> idle_readers_;
};

// Opens (creating when missing) the database file at path, with foreign keys
// on and the WAL journal, creates the schema when missing and adds the
// columns that older databases lack, then opens the readers. Errors:
// "open db: %w" when the file cannot be opened, "apply schema: %w" when the
// settings or the schema fail (file not writable, not a database, disk
// full), "migrate: %w" when adding a column fails for any reason but the
// column being there already, "migrate: search index: %w" when the search
// index (db/search_index.h) is missing and cannot be built, "open reader:
// %w" when a reader cannot be opened or set up.
Result<std::unique_ptr<DB>> Open(const std::string& path);

// A number that grows each time a use of the writer ends, after its
// transaction has committed or rolled back. A reply built from reads that
// began after WriteGeneration gave g is still what the catalogue says while
// it still gives g: nothing has been written since. Writes by another
// process (the sqlite3 tool on the live file) do not count.
uint64_t WriteGeneration(const DB& db);

// The longest search text (in bytes) that ListAssets can match: the
// database's limit on LIKE patterns, less the two "%" around the text.
size_t MaxSearchBytes(const DB& db);

// ---- Assets -------------------------------------------------------------

// Inserts a new row from a's fields and sets a.CreatedAt and a.UpdatedAt to
// the current time. The row's version is the column default 1; a.Version is
// left as it was. "insert asset: %w" (a repeated identifier included).
Status InsertAsset(DB& db, models::Asset& a);

// The asset with its tags, project ids and linked ids, or nullopt when no
// row has the id; the row and its lists come from one snapshot (note 3).
// "begin read tx: %w", "get asset: %w"; errors of the list reads pass
// through.
Result<std::optional<models::Asset>> GetAsset(DB& db, const std::string& id);

// Starts a listing of the page's rows of the query. "begin read tx: %w",
// "list assets: %w" (the page's end is looked up first when a limit is
// given; also "list assets: the position is of another order" when
// page.after is not of the query's order) and the list queries' contexts
// when a statement fails to start.
Result<AssetCursor> OpenAssetList(DB& db, const AssetQuery& query, const ListPage& page = {});

// Starts a read of the records of ids, in their order and each as GetAsset
// gives it, all from one snapshot: an id that no row has is passed over, an
// id given twice gives its record twice. "begin read tx: %w".
Result<AssetCursor> OpenAssetsByID(DB& db, std::vector<std::string> ids);

// The query plan (the detail lines of EXPLAIN QUERY PLAN, one per line) of
// each statement a listing of the query and page runs (with the plan the
// catalogue's contents choose, as OpenAssetList would), in the order they
// run: the look-up of the page's end when a limit is given, the assets,
// then the tag, project and link rows. For checking that a listing walks
// its indexes. "explain listing: %w".
Result<std::vector<std::string>> ExplainAssetList(DB& db, const AssetQuery& query,
                                                  const ListPage& page);

// Reads the listing of query (the assets OpenAssetList gives, in its order)
// as a compact index: each asset's id, category and created_at, then the
// memberships, all from one snapshot (note 3). The assets come from one
// statement that walks the listing's index. Their memberships come either
// from a second statement walking the listing the same way and merged with
// it (a short listing), or, from scan_memberships_from assets on, from one
// pass over every membership in asset id order merged with the listing's
// ids sorted here: a look-up per asset would cost a random read each,
// which at a million assets takes seconds. The ids are kept meanwhile, so the read
// needs memory for them (about 40 bytes each). visitor runs while the
// reader is held and must not use the catalogue (note 4).
// "begin read tx: %w", "asset index: %w"; a failure of the visitor ends
// the read and comes back unchanged.
Status ReadAssetIndex(DB& db, const AssetQuery& query, AssetIndexVisitor& visitor,
                      size_t scan_memberships_from = kScanMembershipsFrom);

// The query plans (as ExplainAssetList gives them) of the two statements
// ReadAssetIndex runs: the assets, then the memberships.
// "explain asset index: %w".
Result<std::vector<std::string>> ExplainAssetIndex(DB& db, const AssetQuery& query);

// The whole listing at once, from one cursor; nullopt when nothing matches.
Result<std::optional<std::vector<models::Asset>>> ListAssets(DB& db, const AssetQuery& query);

// Applies changes in one transaction and one commit: the four fields as
// UpdateAssetMeta does (updated_at changes only when one of them is given),
// then the tags, then the projects. Gives the record as it stands after the
// commit (as GetAsset gives it), or nullopt, with nothing written, when no
// row has the id. On any failure nothing changes. liked is not validated
// here. "begin tx: %w", "update asset: %w" (the look-up), then the errors
// of UpdateAssetMeta, SetAssetTags and SetAssetProjects and the reads of
// GetAsset; a failed commit's error unwrapped.
Result<std::optional<models::Asset>> UpdateAsset(DB& db, const std::string& id,
                                                 const AssetChanges& changes);

// Sets each given field (an empty text is given) and then updated_at. With
// nothing given no statement runs and updated_at stays. liked is not
// validated here. "update asset meta: %w".
Status UpdateAssetMeta(DB& db, const std::string& id, const std::optional<std::string>& description,
                       const std::optional<std::string>& license,
                       const std::optional<std::string>& source, std::optional<int64_t> liked);

// "update asset category: %w".
Status UpdateAssetCategory(DB& db, const std::string& id, const std::string& category);

// Deletes the row; the cascades remove its tag assignments, memberships,
// links, notes, distributions and version records. Stored files are the
// caller's. "delete asset: %w".
Status DeleteAsset(DB& db, const std::string& id);

// Points the asset at a new current file and version number.
// "set asset current file: %w".
Status SetAssetCurrentFile(DB& db, const std::string& id, const std::string& filename,
                           const std::string& original_name, const std::string& mime_type,
                           const std::string& category, int64_t size, int64_t version);

// ---- Tags ---------------------------------------------------------------

// NormalizeTag (db/catalogue.h) makes every name of the vocabulary.

// The whole vocabulary in byte order; nullopt when it is empty.
// "list tags: %w", "scan tag: %w".
Result<std::optional<std::vector<std::string>>> ListTags(DB& db);

// The asset's tag names in byte order; nullopt when it has none (or does
// not exist). "tags for asset: %w", "scan tag: %w".
Result<std::optional<std::vector<std::string>>> TagsForAsset(DB& db, const std::string& asset_id);

// Replaces the asset's tags with the normalised, de-duplicated, non-empty
// names of raw_names, adding new names to the vocabulary, all in one
// transaction. On any failure nothing changes. Does not touch updated_at.
// "begin tx: %w", "clear asset tags: %w", "upsert tag: %w",
// "lookup tag: %w", "assign tag: %w" (a missing asset gives this one when at
// least one name is usable); a failed commit's error unwrapped.
Status SetAssetTags(DB& db, const std::string& asset_id, const std::vector<std::string>& raw_names);

// ---- Projects -----------------------------------------------------------

// Sets p.CreatedAt to the current time and inserts p. "insert project: %w"
// (a name already taken included).
Status InsertProject(DB& db, models::Project& p);

// Every project in byte order of names; nullopt when there are none.
// "list projects: %w", "scan project: %w".
Result<std::optional<std::vector<models::Project>>> ListProjects(DB& db);

// How many assets each project holds, for every project (0 included), in
// byte order of names. "count project members: %w".
Result<std::vector<ProjectCount>> CountProjectMembers(DB& db);

// Renames; renaming to the same name succeeds. A missing id gives the bare
// no-rows error (ErrorKind::kNoRows). "rename project: %w" (a name already
// taken included).
Status RenameProject(DB& db, const std::string& id, const std::string& name);

// Deletes the project and, by cascade, its memberships; assets stay. A
// missing id gives the bare no-rows error. "delete project: %w".
Status DeleteProject(DB& db, const std::string& id);

// The asset's projects in byte order of names; nullopt when none.
// "projects for asset: %w", "scan project: %w".
Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(DB& db,
                                                                     const std::string& asset_id);

// Replaces the asset's memberships with exactly project_ids (no trimming, no
// de-duplication) in one transaction. An unknown, empty or repeated id fails
// the whole call and nothing changes. Does not touch updated_at.
// "begin tx: %w", "clear asset projects: %w", "assign project: %w"; a failed
// commit's error unwrapped.
Status SetAssetProjects(DB& db, const std::string& asset_id,
                        const std::vector<std::string>& project_ids);

// ---- Links --------------------------------------------------------------

// Links two assets (undirected; stored once, smaller id first). Linking a
// linked pair succeeds. Equal ids: "cannot link an asset to itself" and no
// statement runs. "link assets: %w" (a missing asset included).
Status LinkAssets(DB& db, const std::string& id, const std::string& other_id);

// Removes the link in either order; a missing link is no error.
// "unlink assets: %w".
Status UnlinkAssets(DB& db, const std::string& id, const std::string& other_id);

// Ids linked to the asset, each once, in byte order; nullopt when none.
// "linked asset ids: %w", "scan linked asset id: %w".
Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(DB& db, const std::string& asset_id);

// The linked assets as complete records (as GetAsset gives them), in byte
// order of their ids, all from one snapshot; never absent, [] when none.
// "begin read tx: %w"; errors of LinkedAssetIDs and GetAsset pass through.
Result<std::vector<models::Asset>> LinkedAssets(DB& db, const std::string& asset_id);

// ---- Notes --------------------------------------------------------------

// Sets n.CreatedAt and n.UpdatedAt to one current time and inserts n.
// "insert asset note: %w".
Status InsertAssetNote(DB& db, models::AssetNote& n);

// The asset's notes newest first; [] when none. "list asset notes: %w",
// "scan asset note: %w".
Result<std::vector<models::AssetNote>> ListAssetNotes(DB& db, const std::string& asset_id);

// Sets the given fields of the note under that asset (an empty body is
// given) and then updated_at. With nothing given no statement runs. A note
// not under that asset is left alone without error. "update asset note: %w".
Status UpdateAssetNote(DB& db, const std::string& asset_id, const std::string& note_id,
                       const std::optional<std::string>& body, std::optional<bool> resolved);

// Deletes the note under that asset; a missing one is no error.
// "delete asset note: %w".
Status DeleteAssetNote(DB& db, const std::string& asset_id, const std::string& note_id);

// ---- Distributions ------------------------------------------------------

// Sets d.CreatedAt to the current time and inserts d.
// "insert asset distribution: %w".
Status InsertAssetDistribution(DB& db, models::AssetDistribution& d);

// The asset's distributions newest first; [] when none.
// "list asset distributions: %w", "scan asset distribution: %w".
Result<std::vector<models::AssetDistribution>> ListAssetDistributions(DB& db,
                                                                      const std::string& asset_id);

// Deletes the distribution under that asset; a missing one is no error.
// "delete asset distribution: %w".
Status DeleteAssetDistribution(DB& db, const std::string& asset_id,
                               const std::string& distribution_id);

// ---- Version records ----------------------------------------------------

// Sets v.CreatedAt to the current time and inserts v. A number the asset
// already has, or a missing asset, fails: "insert asset version: %w".
Status InsertAssetVersion(DB& db, models::AssetVersion& v);

// The asset's version records, highest number first; [] when none.
// "list asset versions: %w", "scan asset version: %w".
Result<std::vector<models::AssetVersion>> ListAssetVersions(DB& db, const std::string& asset_id);

// The record with that number, or nullopt. "get asset version: %w".
Result<std::optional<models::AssetVersion>> GetAssetVersion(DB& db, const std::string& asset_id,
                                                            int64_t version);

// Deletes the record (not the stored copy); a missing one is no error.
// "delete asset version: %w".
Status DeleteAssetVersion(DB& db, const std::string& asset_id, int64_t version);

// ==== Integrity: replacements in one commit, start-up reconcile =========
//
// These keep the catalogue and the file store consistent across a crash at
// any point (see storage/store.h, rule 4, and storage/local_store.h, rules
// 3 and 4).

// Makes the replacement of an asset's current file visible in one commit:
// inserts record (its CreatedAt set to now) and points the asset next.ID at
// next's Filename, OriginalName, MimeType, Category, Size and Version (and
// updated_at now), provided the asset is still at record.Version. On any
// failure nothing changes. Errors: "begin tx: %w", "insert asset version:
// %w", "set asset current file: %w" (also "set asset current file: asset
// changed meanwhile" when it is gone or at another number); a failed
// commit's error unwrapped.
Status CommitReplacement(DB& db, models::AssetVersion& record, const models::Asset& next);

// Reads every asset's and every version record's file name, both lists from
// one snapshot (note 3). Errors: "begin read tx: %w", "list catalogue files:
// %w", "scan catalogue file: %w".
Result<CatalogueFiles> ListCatalogueFiles(DB& db);

// Raises the asset's version number to version when it is lower; leaves
// updated_at alone. "raise asset version: %w".
Status RaiseAssetVersion(DB& db, const std::string& id, int64_t version);

}  // namespace kivo::db
