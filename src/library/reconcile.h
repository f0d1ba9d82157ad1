// Bringing the file store and the catalogue back in step after a crash or
// an interrupted operation (Library::Reconcile): one reconcile for every
// store, through the Store interface alone.
//
// It runs in one of two ways:
//  - alone (no cut-off): at start-up, after the store and the catalogue
//    are open and before anything is served, so nothing else touches
//    either while it runs; everything is judged, and the rows are put
//    right too (steps 3 and 4);
//  - beside serving (a cut-off): while this and other processes go on
//    serving from the same store and catalogue (an object store), so it
//    never acts on a guess about what someone else is doing.
//
// What it does (storage/names.h gives the names; the rules of library.h
// say why each is safe):
//  1. Only what was written before the cut-off is judged: a file by its
//     modification time, an unfinished write by when it began. The caller
//     puts the cut-off a grace time before the reconcile starts, longer
//     than any upload takes from its first byte to its commit (a new
//     asset's upload holds the asset only once the whole body is in its
//     temporary file, so the grace time alone keeps that file safe; its
//     pending file is made under the hold). Anything newer is left for a
//     later run, and so is a file whose time the store does not give.
//  2. ".tmp-*" files are removed, in the files and the thumbnails space, and
//     unfinished writes are abandoned: nobody was ever told of them.
//  3. A pending file ".pending-<id>-v<N><ext>" is settled holding the asset
//     (rule 6 of library.h) and from the asset as read again under the
//     hold: it rolls forward onto "<id><ext>" when the asset is at version
//     N under that name (the commit happened, the rename did not), and is
//     removed otherwise, since its replacement was never committed nor
//     acknowledged. So it never races a process that is replacing that
//     asset's file, which holds the same.
//  4. A file in the files space that no row names (no asset's current
//     file, no version record's copy) is moved to lost+found
//     (Store::MoveToLostFound), never deleted. It is judged by a snapshot of
//     the catalogue read at the start, then again holding the asset its
//     name belongs to, since a replacement may come to name a leftover
//     "<id><ext>" after the snapshot was read.
//  5. A thumbnail is removed unless it is "<id>-v<N>.jpg" of an asset at
//     version N or the unversioned "<id>.jpg" of an existing asset (which
//     this server never writes, but other tools may place): it is made
//     again from its file whenever it is asked for, and a stale one must
//     never be served. The snapshot alone decides: a thumbnail that became
//     current after the snapshot was written after it, so after the
//     cut-off.
//  Alone only, since they change rows from what a snapshot showed:
//  6. A version record whose copy is missing is removed: it could only
//     answer 404, and its content is gone either way.
//  7. An asset whose number is not above all of its records' numbers has
//     its number raised to one above the highest. Removing such a record
//     instead could lose the only copy of acknowledged content (a crash
//     between recording a copy and updating the asset could leave exactly
//     that), and renumbering records would change what clients know them
//     by; the asset's number is only a counter, so raising it loses
//     nothing and frees the next number.
//  8. Assets whose current file is missing stay listed (their file answers
//     404), and assets whose file's size differs from the row are left as
//     they are; both are reported.
// Every step may be repeated, and interrupted at any point as a crash
// would interrupt it: a run over what an earlier one left changes nothing,
// and two processes reconciling at once do no harm.
//
// Memory: the catalogue's names and asset rows, and the store's listing
// (one page of it where the store pages it).
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::library {

struct ReconcileOptions {
  // Step 1: files written and writes begun before this are judged. Absent:
  // the reconcile runs alone, judges everything and puts the rows right.
  std::optional<std::time_t> cutoff;
  // Asked for: the reconcile ends before its next file ("stopped").
  std::stop_token stop;
  // What its errors start with: "start-up sweep", "object store sweep".
  std::string context = "sweep";
  // For tests: called with each asset id once the reconcile holds it,
  // before it reads the asset again.
  std::function<void(const std::string& id)> held;
};

struct ReconcileReport {
  int temps_removed = 0;
  int uploads_aborted = 0;
  int pending_rolled_forward = 0;
  int pending_removed = 0;
  int records_without_copy = 0;  // removed
  int numbers_raised = 0;        // assets whose number went up
  int moved_to_lost_found = 0;
  int stale_thumbnails_removed = 0;
  // Leftovers written after the cut-off, and those the store gave no time
  // for: left alone.
  int too_recent = 0;
  int undated = 0;
  std::vector<std::string> missing_current{};  // ids of assets without their file
  std::vector<std::string> size_mismatch{};    // ids of assets whose file has another size

  // True when the reconcile changed or found nothing.
  bool Empty() const;
  // One line: label, ": ", and each non-zero count, or "nothing to do".
  std::string Summary(std::string_view label) const;
};

}  // namespace kivo::library
