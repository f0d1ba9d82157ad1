// The file store: the bytes of every asset and of every earlier version of
// an asset, as plain files under the data directory. The names of the files
// and what each means are in storage/names.h.
//
// Design notes (rules that always hold, also across a crash at any point):
//  1. The store keeps no index and no mutable state of its own. The
//     catalogue says which file belongs to which asset; the store only turns
//     an identifier and a name into a path and moves bytes.
//  2. Every stored file lies directly in FilesDir (current files and version
//     copies) or ThumbsDir (thumbnails). A path the store forms is always the
//     directory joined with one name from storage/names.h, so it can never
//     move a file out of its directory nor outgrow NAME_MAX (rule 1 there).
//  3. Bytes are streamed through a fixed buffer: no operation holds a whole
//     file in memory, whatever its size.
//  4. A catalogue row never names a file that is not complete on disk: a file
//     is written under a temporary name, fsynced, renamed and its directory
//     fsynced (SyncDir) before the commit that makes it visible. So an
//     acknowledged write survives a crash or a power cut.
//  5. A file is removed only after the rows that name it are gone; removal
//     failures after that are tolerated and left to the start-up sweep
//     (storage/reconcile.h).
//  6. The start-up sweep deletes only what no one was ever told about
//     (".tmp-*", pending files the catalogue does not name). Any other file
//     that no row names is moved into LostFoundDir, never deleted.
//  7. Missing files are tolerated only by RemoveFile and Delete (and
//     DeleteVersionCopies, which removes whatever it finds).
//
// Concurrency: every operation may run on any thread at any time; two
// operations on different identifiers touch different files. Writes to the
// same asset's files are not guarded here (the API serialises them per asset).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "storage/names.h"
#include "util/error.h"
#include "util/io.h"
#include "util/path.h"

namespace kivo::storage {

class Store {
 public:
  // Constant after New.
  std::string FilesDir;   // data directory joined with "files"
  std::string ThumbsDir;  // data directory joined with "thumbs"
  // data directory joined with "lost+found": files no row names, moved
  // aside by the start-up sweep. Made only when something goes there.
  std::string LostFoundDir;

  // FilesDir joined with CurrentName(id, name): id followed by the
  // extension of name (letter case kept). name serves only for its
  // extension.
  std::string SavePath(std::string_view id, std::string_view name) const;

  // FilesDir joined with VersionName: "<id>-v<version><extension of name>".
  std::string VersionPath(std::string_view id, int64_t version, std::string_view name) const;

  // ThumbsDir joined with ThumbName: id followed by ".jpg".
  std::string ThumbPath(std::string_view id) const;

  // ThumbsDir joined with ThumbName(id, version): "<id>-v<version>.jpg",
  // the thumbnail of the file that is current while the asset is at version.
  std::string ThumbPath(std::string_view id, int64_t version) const;

  // FilesDir joined with PendingName,
  // ".pending-<id>-v<version><extension of name>": where the complete new
  // current file of a replacement that gives the asset that version waits
  // for the catalogue's commit (storage/names.h).
  std::string PendingPath(std::string_view id, int64_t version, std::string_view name) const;

  // A fresh path in FilesDir that no other call gives out: TempName with a
  // random UUID, ".tmp-<id>-<uuid>". Nothing is created.
  std::string TempPath(std::string_view id) const;

  // Streams r into a new file at TempPath(id), so that a caller can move
  // it into place with RenameFile once everything else has succeeded. Gives
  // the path and the byte count. The bytes are fsynced before it returns.
  // Errors: "create file: ..." when the file cannot be created; "write
  // file: ..." when reading r, writing or the fsync fails (the error of r
  // keeps its kind, so a body over its limit stays kTooLarge). On any
  // failure the temporary file is removed, so nothing is left behind.
  Result<std::pair<std::string, int64_t>> SaveTemp(std::string_view id, kivo::Reader& r) const;

  // Removes the current file (SavePath(id, name)), then the thumbnail
  // (ThumbPath(id)); each may be missing already. Errors: "delete file: ..."
  // (the thumbnail is then not touched), "delete thumbnail: ...". Version
  // copies are not touched.
  Status Delete(std::string_view id, std::string_view name) const;

  // Removes the thumbnail of id at version (ThumbPath(id, version)); a
  // missing one is no error. Error: "delete thumbnail: ...".
  Status DeleteThumbnail(std::string_view id, int64_t version) const;

  // Removes every version copy of id in FilesDir (the files that
  // IsVersionCopyOf(file, id) accepts); none is no error. Error:
  // "delete version copy: ..." for the first copy that cannot be removed
  // (the others are still tried).
  Status DeleteVersionCopies(std::string_view id) const;

  // Fails when files cannot be removed from FilesDir (a read-only directory
  // or mount), so that a delete can refuse before it changes anything.
  // Error: "files directory is not writable: <system's words>".
  Status CheckRemovable() const;
};

// Opens the store on data_dir: creates FilesDir and ThumbsDir with any
// missing parents (0755); existing directories are no error. Error:
// "create dir <path>: ...".
Result<Store> New(const std::string& data_dir);

// The category word of a file name by its extension (case ignored):
// "image", "2d", "dxf", "3d", "audio", "video", "cnc", else "other".
std::string Category(std::string_view name);

// Copies the file at src to dst (created or truncated, 0666) and fsyncs dst.
// Errors: "open source file: ...", "create dest file: ...", "copy file: ..."
// (the partial destination stays).
Status CopyFile(const std::string& src, const std::string& dst);

// Writes bytes into a new file at temp (it must not exist yet), fsyncs it
// and renames it onto path, then fsyncs path's directory: path either keeps
// what it held or holds all of bytes, also across a crash. Both must lie in
// one directory. Error: the failing step's ("create file: ...", "write
// file: ...", "rename file: ...", "sync dir: ..."); temp is removed on every
// failure.
Status WriteFileAtomically(const std::string& temp, const std::string& path,
                           std::string_view bytes);

// Removes the file at path; a file that is already missing is no error.
// Error: "remove file: ...".
Status RemoveFile(const std::string& path);

// Renames from to to, replacing to atomically when it exists (both must lie
// on one file system, as everything under FilesDir does). Error:
// "rename file: ...".
Status RenameFile(const std::string& from, const std::string& to);

// Fails when a rename onto path could not replace what is there: a
// directory. Lets a caller find that out before it commits to the rename.
// Error: "rename file: <path>: Is a directory".
Status CheckRenameTarget(const std::string& path);

// fsyncs the directory dir, so that the renames and creations in it so far
// survive a power cut. Error: "sync dir: ...".
Status SyncDir(const std::string& dir);

// Path joining is the data directory's (util/path.h): JoinPath("./data",
// "files") gives "data/files", like Go's filepath.Join.
using ::kivo::JoinPath;

}  // namespace kivo::storage
