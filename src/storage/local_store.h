// The local file store: the Store (storage/store.h) whose files
// are plain files under the data directory. The names of the files and
// what each means are in storage/names.h.
//
// Design notes (rules that always hold, also across a crash at any point):
//  1. Every stored file lies directly in FilesDir (current files and version
//     copies) or ThumbsDir (thumbnails). A path the store forms is always the
//     directory joined with one name from storage/names.h, so it can never
//     move a file out of its directory nor outgrow NAME_MAX (rule 1 there).
//  2. Bytes are streamed through a fixed buffer.
//  3. A file is written under a temporary name and fsynced before it takes
//     its name by a rename; Sync fsyncs FilesDir, so the renames before it
//     survive a power cut (rule 4 of file_store.h). A thumbnail is renamed
//     into place and its directory synced before PutThumb returns.
//  4. MoveToLostFound moves a file from FilesDir into LostFoundDir (made
//     when first needed) and syncs LostFoundDir; a name taken there gets a
//     unique suffix. The store removes nothing on its own: the reconcile
//     (library/reconcile.h) decides what goes.
//
// The layout on disk is stable: libraries written by earlier releases open
// unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "storage/names.h"
#include "storage/store.h"
#include "util/error.h"
#include "util/io.h"
#include "util/path.h"

namespace kivo::storage {

class LocalStore final : public Store {
 public:
  // Constant after New.
  std::string FilesDir;   // data directory joined with "files"
  std::string ThumbsDir;  // data directory joined with "thumbs"
  // data directory joined with "lost+found": files no row names, moved
  // aside by the reconcile. Made only when something goes there.
  std::string LostFoundDir;

  // FilesDir joined with name (one of storage/names.h).
  std::string PathOfFile(std::string_view name) const;
  // ThumbsDir joined with name.
  std::string PathOfThumb(std::string_view name) const;

  // The paths of the names in storage/names.h, for the start-up sweep and
  // for tools that work on the directories themselves: FilesDir joined with
  // CurrentName(id, name), VersionName(id, version, name) and
  // PendingName(id, version, name); ThumbsDir joined with ThumbName(id) and
  // ThumbName(id, version). name serves only for its extension.
  std::string SavePath(std::string_view id, std::string_view name) const;
  std::string VersionPath(std::string_view id, int64_t version, std::string_view name) const;
  std::string PendingPath(std::string_view id, int64_t version, std::string_view name) const;
  std::string ThumbPath(std::string_view id) const;
  std::string ThumbPath(std::string_view id, int64_t version) const;

  Result<SavedFile> SaveTemp(std::string_view id, Reader& r) const override;
  Status PutFile(std::string_view name, Reader& r) const override;
  Status Rename(std::string_view from, std::string_view to) const override;
  Status CheckRenameTarget(std::string_view name) const override;
  Status Copy(std::string_view from, std::string_view to) const override;
  Status Sync() const override;
  Status Remove(std::string_view name) const override;
  Status RemoveVersionCopies(std::string_view id) const override;
  Status CheckRemovable() const override;
  Result<StoredFile> Open(std::string_view name) const override;
  // The file's own path: nothing is copied.
  Result<LocalPath> Fetch(std::string_view name) const override;
  bool HasThumb(std::string_view name) const override;
  Result<StoredFile> OpenThumb(std::string_view name) const override;
  Status PutThumb(std::string_view name, std::string_view jpeg) const override;
  Status RemoveThumb(std::string_view name) const override;
  // Regular files only (a directory in FilesDir is left alone), each with
  // its size and modification time; the names are read whole first, so
  // files may be removed or moved from each.
  Status List(Space space, const std::function<Status(const ListedFile&)>& each) const override;
  // Error: RemoveFile's.
  Status Discard(Space space, std::string_view name) const override;
  // Errors: "create dir <path>: ...", RenameFile's, SyncDir's.
  Status MoveToLostFound(std::string_view name) const override;
  // None: a partial write is a file under a temporary name.
  Status ListUnfinished(const std::function<Status(const UnfinishedWrite&)>& each) const override;
  Status AbortUnfinished(const UnfinishedWrite& write) const override;
};

// Opens the store on data_dir: creates FilesDir and ThumbsDir with any
// missing parents (0755); existing directories are no error. Error:
// "create dir <path>: ...".
Result<LocalStore> New(const std::string& data_dir);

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
