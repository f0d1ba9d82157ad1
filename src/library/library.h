// The library: the catalogue (db/catalogue.h, rows) and the file store
// (storage/store.h, files) as one, and every operation that spans them.
// Neither of those two knows the other; handlers know neither's rules,
// only the operations here and what they give back.
//
// NOTES ON THE DESIGN (rules that hold for every asset at the end of each
// operation and across a crash at any point; storage/names.h gives the
// file names, and only this layer forms them):
//  1. File before row. A row names only a file that is complete and synced
//     in the store: a new file is written under a temporary name, synced,
//     and waits under its pending name ".pending-<id>-v<N><ext>" while the
//     one commit that makes it current (InsertAsset for an upload,
//     CommitReplacement for a new version or a restore) is made.
//  2. Row before rename. Only after that commit does the pending file take
//     its stored name "<id><ext>"; until it has, it is served from its
//     pending name. A crash before the commit leaves the old state and a
//     pending file no row names (the reconcile removes it); a crash after
//     it leaves the new state and a pending file the catalogue names (the
//     reconcile rolls it forward). A failure after the commit is logged, not
//     reported: the operation counts as made.
//  3. Copy before record. Every version record has its copy in the store,
//     and every record carries a number below its asset's own, so the next
//     replacement's number is free: the copy "<id>-v<N><ext>" is in place
//     and synced before the commit that records it, and the record and the
//     raised number arrive in that one commit. So no record ever names the
//     copy of the asset's current N, and a replacement may overwrite a
//     leftover file there.
//  4. A failure before the commit removes what the operation wrote
//     (storage::TempFile guards each such file); no temporary file outlives
//     its operation unless the process dies, and then the reconcile removes
//     it.
//  5. Remove files only after the rows are gone. A delete (of an asset or
//     of a version) first checks that the store permits removal (else it
//     fails and nothing changes), removes the row, and only then its files;
//     a file that stays after that is no row's, and the reconcile moves it
//     to lost+found. A reply for such a delete is a success all the same.
//  6. One at a time per asset. Every operation here that writes or removes
//     an asset's files, or settles a leftover of it, runs holding the asset
//     (AssetHold, library/asset_locks.h: this process's lock, then the
//     catalogue's lease), and reads the asset again under the hold; so no
//     two take the same number or write the same copy, and a delete waits
//     for an upload's rename.
//  7. Thumbnails are named by version ("<id>-v<N>.jpg"): one that exists is
//     of the file that is current while the asset is at N, so a thumbnail
//     is never stale while it is reachable. It is made under the hold, at
//     most once per version (a file that gives none is remembered,
//     library/thumbnail_failures.h), and the old version's goes with a
//     replacement.
//  8. Nothing is deleted on a guess. What the catalogue names is never
//     removed by the reconcile; a file no row names is moved to lost+found,
//     never deleted; only what nobody was ever told of (temporary and
//     uncommitted pending files, stale thumbnails, unfinished writes) is
//     deleted (library/reconcile.h).
// Debug builds (#ifndef NDEBUG) check rules 1 to 3 for the asset after
// every operation, still under its hold (CheckAsset).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/asset_locks.h"
#include "library/migrate.h"
#include "library/reconcile.h"
#include "library/thumbnail_failures.h"
#include "models/models.h"
#include "storage/store.h"
#include "storage/temp_file.h"
#include "util/error.h"
#include "util/io.h"
#include "util/work_queue.h"

namespace kivo::db {
class Catalogue;
}

namespace kivo::library {

// The category word of a file name by its extension (storage/names.h):
// "image", "2d", "dxf", "3d", "audio", "video", "cnc", else "other".
std::string Category(std::string_view file_name);

// The refusal of a file name the store cannot keep the extension of, or
// nothing. Error: "file name extension too long (at most 128 bytes)".
Status CheckStorableName(std::string_view file_name);

// What an operation on a named asset (and version) found there.
enum class Found {
  kYes,
  kNoAsset,    // no asset has the id
  kNoVersion,  // the asset has no version record of that number
};

// An operation's result that is not a failure: whether what it names was
// there, and when it was (found == kYes), what it gives.
template <class T>
struct Outcome {
  Found found = Found::kYes;
  T value{};
};

// Nothing more to give than that it was done.
struct Done {};

// A file received into the store under a temporary name, no asset's yet:
// removed when this goes, unless Add or Replace took it.
struct Received {
  storage::TempFile temp;
  int64_t size = 0;
};

// What a received file is, as its sender said.
struct FileDetails {
  std::string file_name;     // reduced to its last path element
  std::string content_type;  // "" when not given
};

// A stored file opened for a reply: its name (its extension gives its
// type; a thumbnail's is also its tag) and the file, or why it could not
// be opened (a missing one is kNotFound).
struct OpenedFile {
  std::string name;
  Result<storage::StoredFile> file;
};

// What PutDrawnThumbnail did with a browser's drawing.
enum class Drawn {
  kStored,
  kAlreadyThere,       // the first drawing of a version stays
  kNotDrawnByBrowser,  // the server makes this file's thumbnail itself
  kNotCurrent,         // the version is not the asset's current one
  kRefused,            // the PNG is no picture to keep (see reason)
};
struct DrawnThumbnail {
  Drawn what = Drawn::kStored;
  std::string reason{};  // kRefused: why
};

class Library {
 public:
  // catalogue and store must outlive this. A thumbnail queue may be set
  // later (SetThumbnailQueue), before anything is served.
  Library(db::Catalogue& catalogue, const storage::Store& store)
      : catalogue_(catalogue), store_(store) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  db::Catalogue& catalogue() const { return catalogue_; }
  const storage::Store& store() const { return store_; }

  // Where new current files wait for their thumbnail to be made in the
  // background (MakeThumbnail); null, as at first, means on demand only.
  void SetThumbnailQueue(WorkQueue* queue) { thumbnail_queue_ = queue; }

  // Holds asset id (rule 6) until the hold is destroyed; for a caller that
  // must keep an asset's files still across calls of its own. Error:
  // "lock asset: %w".
  Result<AssetHold> Hold(const std::string& id) const;

  // ---- Operations (library.cpp). Each is one step of rules 1 to 6; the
  // errors are the failing catalogue or store step's, unchanged.

  // Streams r into the store for asset id (which need not exist yet) under
  // a temporary name. Errors as Store::SaveTemp's ("write file: ..." keeps
  // the kind of r's own failure).
  Result<Received> Receive(std::string_view id, Reader& r) const;

  // Commits a new asset id of the received file: its row, version 1, and
  // the file under its stored name (rules 1 and 2). Gives the asset as
  // inserted (no lists). description goes in as given.
  Result<models::Asset> Add(const std::string& id, Received file, const FileDetails& details,
                            std::string description) const;

  // Makes the received file asset id's current file: the current one is
  // kept as the version of the asset's current number (rule 3). Gives the
  // asset read back (nullopt when another request deleted it since).
  Result<Outcome<std::optional<models::Asset>>> Replace(const std::string& id, Received file,
                                                        const FileDetails& details) const;

  // Makes the copy of version a new current file of asset id, as Replace
  // does (the copy itself stays). kNoAsset, kNoVersion.
  Result<Outcome<std::optional<models::Asset>>> Restore(const std::string& id,
                                                        int64_t version) const;

  // Removes asset id: its row, then its current file, its thumbnails and
  // its version copies (rule 5). kNoAsset.
  Result<Outcome<Done>> Delete(const std::string& id) const;

  // Removes version record version of asset id, then its copy (rule 5).
  // kNoVersion (also when the asset does not exist).
  Result<Outcome<Done>> DeleteVersion(const std::string& id, int64_t version) const;

  // ---- Reading files. Nothing held: a file is read as it stands.

  // The current file of asset (as read from the catalogue): under its
  // stored name, or its pending name while it waits there (rule 2).
  OpenedFile OpenCurrent(const models::Asset& asset) const;
  // The copy that record names.
  OpenedFile OpenVersion(const models::AssetVersion& record) const;

  // ---- Thumbnails (thumbnails.cpp; rule 7).

  // Whether the thumbnail of asset id at version is stored.
  bool HasThumbnail(const std::string& id, int64_t version) const;
  // Whether the file of asset id at version was found to give none.
  bool ThumbnailRefused(const std::string& id, int64_t version) const;
  OpenedFile OpenThumbnail(const std::string& id, int64_t version) const;

  // Makes the thumbnail of asset id's current file unless it exists or was
  // refused before. Gives the version whose thumbnail exists, or nullopt
  // when there is none to be had (the file is missing, or gives no
  // picture: remembered). kNoAsset. Errors: fetching the file, "write
  // thumbnail: ..." (each also logged).
  Result<Outcome<std::optional<int64_t>>> MakeThumbnail(const std::string& id) const;

  // Keeps png, a browser's drawing of asset id at version, as that
  // version's thumbnail, for the files only a browser draws (3D models, DXF
  // drawings, CNC programs). kNoAsset. Error: "write thumbnail: ...".
  Result<Outcome<DrawnThumbnail>> PutDrawnThumbnail(const std::string& id, int64_t version,
                                                    std::string_view png) const;

  // ---- The whole library.

  // Brings the store and the catalogue back in step (library/reconcile.h):
  // at start-up, before anything is served, or beside serving.
  Result<ReconcileReport> Reconcile(const ReconcileOptions& options) const;

  // Copies the library into another catalogue and store
  // (library/migrate.h).
  Result<MigrateReport> CopyTo(const MigrateTarget& to, const CopyProgress& progress = {}) const;

  // Rules 1 to 3 for asset id: its current file exists with the row's size
  // (under its stored or its pending name), every version record's number
  // is below the asset's, and every record's copy exists. Nothing when they
  // hold (or the asset does not exist); else an error naming the first
  // broken one. Run after every operation in debug builds.
  Status CheckAsset(const std::string& id) const;

 private:
  // The files half of CopyTo.
  Result<CopyReport> CopyFiles(const storage::Store& to,
                               const std::function<void(std::string_view)>& progress) const;
  // Hands asset id's new current file to the thumbnail queue, if any.
  void QueueThumbnail(const std::string& id) const;
  // CheckAsset, asserted, in debug builds only.
  void CheckInDebug(const std::string& id) const;

  // Constant after construction (the queue: after start-up).
  db::Catalogue& catalogue_;
  const storage::Store& store_;
  WorkQueue* thumbnail_queue_ = nullptr;
  // Each guarded by its own mutex.
  mutable AssetLocks locks_;
  mutable ThumbnailFailures thumbnail_failures_;
};

}  // namespace kivo::library
