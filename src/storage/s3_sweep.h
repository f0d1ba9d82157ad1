// Clearing what interrupted work left in the object store (an S3Store,
// storage/s3_store.h), while this and other kivo processes go on serving
// from the same bucket and catalogue.
//
// Unlike the local store's start-up sweep (storage/reconcile.h), this one
// runs while the library is in use, so it never acts on a guess about
// what someone else is doing. Its rules (storage/names.h gives the names):
//  1. Only what was written before the cut-off is judged: an object by its
//     LastModified, a multipart upload by its Initiated. The caller puts
//     the cut-off a grace time before the sweep starts, longer than any
//     upload takes from its first byte to its commit (a new asset's upload
//     takes its lease only once the whole body is in its temporary object,
//     so the grace time alone keeps that object safe; its pending object
//     is made under the lease). Anything newer is left for a later sweep,
//     and so is an object whose time the store does not give.
//  2. ".tmp-*" objects under files/ and thumbs/ are deleted, and multipart
//     uploads under files/, thumbs/ and lost+found/ are aborted: nobody was
//     ever told of them.
//  3. A pending object ".pending-<id>-v<N><ext>" is settled under the
//     asset's locks (this process's own through HoldAsset, then the
//     catalogue's lease, in the order the API takes them) and from the
//     asset as read again under them: it is rolled forward onto "<id><ext>"
//     when the asset is at version N under that name (the commit happened,
//     the rename did not), and deleted otherwise. So it never races a node
//     that is replacing that asset's file, which holds the same locks.
//  4. An object under files/ that no row names (no asset's current file, no
//     version record's copy) is moved to "lost+found/<name>", copied and
//     then deleted, never deleted outright; a name already taken there gets
//     a unique suffix. It is judged by a snapshot of the catalogue read at
//     the start, then again under the locks of the asset its name belongs
//     to, since a replacement may come to name a leftover "<id><ext>" after
//     the snapshot was read.
//  5. A thumbnail is deleted unless it is "<id>-v<N>.jpg" of an asset at
//     version N or the unversioned "<id>.jpg" of an existing asset: it is
//     made again from its file when asked for. The snapshot alone decides:
//     a thumbnail that became current after the snapshot was written after
//     it, so after the cut-off.
//  6. Every step may be repeated, and interrupted at any point as a crash
//     would interrupt it: a sweep run again over what an earlier one left
//     changes nothing, and two nodes sweeping at once do no harm.
//
// Memory: the catalogue's names and asset rows, and one page of a listing;
// objects are handled as they are listed, never gathered.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "db/catalogue.h"
#include "storage/s3_store.h"
#include "util/error.h"

namespace kivo::storage {

// Something the sweep holds while it settles one asset's objects, given up
// when destroyed.
class AssetHold {
 public:
  virtual ~AssetHold() = default;
};

// Takes this process's own lock of asset id's files (api::AssetLocks). The
// catalogue's lease does not keep apart the requests of one process when
// only one process can open the catalogue, so without this the sweep could
// race the server it runs in.
using HoldAsset = std::function<std::unique_ptr<AssetHold>(const std::string& id)>;

struct ObjectSweepOptions {
  // Rule 1: objects written and uploads begun before this are judged.
  std::time_t cutoff = 0;
  // Rule 3; may be empty where nothing else in the process writes files.
  HoldAsset hold_asset;
  // Asked for: the sweep ends before its next object ("stopped").
  std::stop_token stop;
};

struct ObjectSweepReport {
  int temps_removed = 0;
  int uploads_aborted = 0;
  int pending_rolled_forward = 0;
  int pending_removed = 0;
  int moved_to_lost_found = 0;
  int stale_thumbnails_removed = 0;
  // Leftovers written after the cut-off, and those the store gave no time
  // for: left alone.
  int too_recent = 0;
  int undated = 0;

  // True when the sweep changed or found nothing.
  bool Empty() const;
  // One line: "object store sweep: " and each non-zero count, or "nothing
  // to do".
  std::string Summary() const;
};

// Runs rules 1 to 6 over store. Stops at the first failure of the object
// store or the catalogue and gives its error, wrapped "object store sweep:
// <step>: ..."; what was done before stays done.
Result<ObjectSweepReport> SweepObjectStore(db::Catalogue& db, const S3Store& store,
                                           const ObjectSweepOptions& options);

}  // namespace kivo::storage
