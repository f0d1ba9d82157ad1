// Bringing the file store and the catalogue back in step after a crash, and
// the debug check that they are in step.
//
// The sweep runs once at start-up, after the store and the catalogue are
// open and before anything is served, so nothing else touches either while
// it runs. What it does, in order (storage/names.h gives the names):
//  1. ".tmp-*" files are removed, in FilesDir and ThumbsDir: nobody was ever
//     told about them. So is every other file in ThumbsDir but the
//     thumbnails of the assets' current versions and an asset's unversioned
//     "<id>.jpg" (which other tools may place): a thumbnail is made again
//     from its file whenever it is asked for, and a stale one (of an older
//     version or a deleted asset, left by a crash before its removal) must
//     never be served.
//  2. A pending file ".pending-<id>-v<N><ext>" rolls forward to "<id><ext>"
//     when the catalogue says the asset is at version N under that name (the
//     commit happened, the rename did not); otherwise it is removed, since
//     its replacement was never committed nor acknowledged.
//  3. A version record whose copy is missing is removed: it could only
//     answer 404, and its content is gone either way.
//  4. An asset whose number is not above all of its records' numbers has its
//     number raised to one above the highest. Removing such a record instead
//     could lose the only copy of acknowledged content (a crash between
//     recording a copy and updating the asset could leave exactly that), and
//     renumbering records would change what clients know them by; the
//     asset's number is only a counter, so raising it loses nothing and
//     frees the next number.
//  5. A regular file in FilesDir that no row names is moved into
//     LostFoundDir (a name taken there gets a unique suffix), never deleted.
//  6. Assets whose current file is missing stay listed (their file answers
//     404), and assets whose file's size differs from the row are left as
//     they are; both are reported.
#pragma once

#include <string>
#include <vector>

#include "db/catalogue.h"
#include "storage/local_store.h"
#include "storage/store.h"
#include "util/error.h"

namespace kivo::storage {

struct SweepReport {
  int temps_removed = 0;
  int pending_rolled_forward = 0;
  int pending_removed = 0;
  int records_without_copy = 0;  // removed
  int numbers_raised = 0;        // assets whose number went up
  int moved_to_lost_found = 0;
  int stale_thumbnails_removed = 0;
  std::vector<std::string> missing_current;  // ids of assets without their file
  std::vector<std::string> size_mismatch;    // ids of assets whose file has another size

  // True when the sweep changed or found nothing.
  bool Empty() const;
  // One line: "start-up sweep: " and each non-zero count.
  std::string Summary() const;
};

// Runs steps 1 to 6 above. Stops at the first failure of a file-system or
// catalogue operation and gives its error, wrapped "start-up sweep: ..."; what
// was done before stays done, and every step is safe to run again.
Result<SweepReport> SweepAndReconcile(db::Catalogue& db, const LocalStore& store);

// Checks the rules that every version operation keeps for asset id: its
// current file exists with the row's size, every version record's number is
// below the asset's, and every record's copy exists. Nothing when they hold
// (or the asset does not exist); else an error naming the first broken one.
Status CheckAssetFiles(db::Catalogue& db, const Store& store, const std::string& id);

}  // namespace kivo::storage
