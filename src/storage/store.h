// The file store as the library sees it: the bytes of every asset, of every
// earlier version of an asset and of every thumbnail, each under a name
// from storage/names.h. Where the bytes live is the backend's business (a
// directory on the local disk: storage/local_store.h; an object store:
// storage/s3_store.h); the library (library/library.h) only names files and
// moves bytes through this interface. The store knows files, never rows.
//
// Contract of every backend (the rules the API's operations are built on):
//  1. The store keeps no index and no mutable state of its own. The
//     catalogue says which file belongs to which asset; the store only
//     turns a name into a location and moves bytes.
//  2. Files and thumbnails are two separate spaces: a name in one never
//     reaches the other.
//  3. Bytes are streamed: no operation holds a whole asset file in memory,
//     whatever its size.
//  4. What SaveTemp, Copy and PutThumb write is complete or absent under
//     its name, never partial; once Sync has returned after them (and after
//     Rename), that state survives a crash or a power cut. So a catalogue
//     row committed after Sync never names a file that is not complete.
//  5. Remove and RemoveThumb tolerate a missing file; every other operation
//     on a missing file fails with ErrorKind::kNotFound.
//
// Concurrency: every operation may run on any thread at any time;
// operations on the files of different assets never interfere. Writes to
// one asset's files are not guarded here (the library serialises them per
// asset).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/io.h"

namespace kivo::storage {

// A stored file opened for reading at any offset.
struct StoredFile {
  std::shared_ptr<RandomAccessContent> content;
  // When its bytes were last written; absent when the store cannot tell.
  std::optional<std::time_t> modtime;
};

// A file written under a fresh temporary name (TempName) by SaveTemp.
struct SavedFile {
  std::string name;
  int64_t size = 0;
};

// A stored file as a path on this machine, for tools that read only paths
// (libvips, ffmpeg). Valid while this lives; a backend that had to make a
// local copy removes it when this goes.
class LocalPath {
 public:
  LocalPath() = default;
  // owned: path is a copy made for the reader, removed with this.
  LocalPath(std::string path, bool owned) : path_(std::move(path)), owned_(owned) {}
  LocalPath(LocalPath&& other) noexcept;
  LocalPath& operator=(LocalPath&& other) noexcept;
  LocalPath(const LocalPath&) = delete;
  LocalPath& operator=(const LocalPath&) = delete;
  ~LocalPath();

  const std::string& path() const { return path_; }

 private:
  void Drop();
  std::string path_;
  bool owned_ = false;
};

// The two spaces of a store (rule 2).
enum class Space { kFiles, kThumbs };

// A stored file or thumbnail as a listing gives it.
struct ListedFile {
  std::string name;
  int64_t size = 0;
  // When its bytes were last written; absent when the store cannot tell.
  std::optional<std::time_t> modtime;
};

// A write that was begun and neither finished nor abandoned by its writer,
// which holds bytes under no name (an object store's multipart upload).
struct UnfinishedWrite {
  std::string key;  // where it would have gone, in the backend's own terms
  std::string id;   // the backend's handle on it
  // When it was begun; absent when the store cannot tell.
  std::optional<std::time_t> started;
};

class Store {
 public:
  virtual ~Store() = default;

  // ---- Asset files: current files, version copies, pending and
  // temporary files (storage/names.h).

  // Streams r into a new file under TempName(id, <fresh unique>), so that a
  // caller can Rename it into place once everything else has succeeded.
  // Errors: "create file: ..." when the file cannot be begun; "write file:
  // ..." when reading r or writing fails (an error of r keeps its kind, so a
  // body over its limit stays kTooLarge). Nothing is left after a failure.
  virtual Result<SavedFile> SaveTemp(std::string_view id, Reader& r) const = 0;

  // Streams r into the file called name, replacing what name held whole
  // (rule 4), durable when it returns: for writing a file whose name is
  // already its own (a library copied from another store). Errors as
  // SaveTemp's, and then Rename's and Sync's.
  virtual Status PutFile(std::string_view name, Reader& r) const = 0;

  // Gives the file from the name to, replacing what to held in one step.
  // Error: "rename file: ...".
  virtual Status Rename(std::string_view from, std::string_view to) const = 0;

  // Fails when a Rename onto name could not replace what is there, so that
  // a caller can find out before it commits to the rename. Error: "rename
  // file: <name>: ...".
  virtual Status CheckRenameTarget(std::string_view name) const = 0;

  // Copies from into to: to is afterwards either what it was or the whole
  // copy (rule 4). Errors: "open source file: ..." (a missing source is
  // kNotFound), "copy file: ...".
  virtual Status Copy(std::string_view from, std::string_view to) const = 0;

  // Makes the writes, copies and renames of files so far durable (rule 4).
  // Error: "sync dir: ...".
  virtual Status Sync() const = 0;

  // Removes the file; a missing one is no error. Error: "remove file: ...".
  virtual Status Remove(std::string_view name) const = 0;

  // Removes every version copy of asset id (the names IsVersionCopyOf
  // accepts); none is no error. Error: "delete version copy: ..." for the
  // first copy that cannot be removed (the others are still tried).
  virtual Status RemoveVersionCopies(std::string_view id) const = 0;

  // Fails when files cannot be removed (a read-only directory or mount), so
  // that a delete can refuse before it changes anything. Error: "files
  // directory is not writable: ...".
  virtual Status CheckRemovable() const = 0;

  // Opens the file for reading; a missing one is kNotFound. Errors name the
  // file and carry the errno where the cause is a system call.
  virtual Result<StoredFile> Open(std::string_view name) const = 0;

  // The file as a path for a tool to read (LocalPath); the path ends with
  // the name's extension, which tools read the file's kind from. Errors as
  // Open.
  virtual Result<LocalPath> Fetch(std::string_view name) const = 0;

  // ---- Thumbnails (ThumbName).

  // Whether a complete thumbnail is stored under name.
  virtual bool HasThumb(std::string_view name) const = 0;

  // Opens the thumbnail; errors as Open.
  virtual Result<StoredFile> OpenThumb(std::string_view name) const = 0;

  // Stores jpeg under name, replacing a thumbnail there whole (rule 4:
  // durable when it returns). Error: "write thumbnail: ...".
  virtual Status PutThumb(std::string_view name, std::string_view jpeg) const = 0;

  // Removes the thumbnail; a missing one is no error. Error: "delete
  // thumbnail: ...".
  virtual Status RemoveThumb(std::string_view name) const = 0;

  // ---- What the reconcile (library/reconcile.h) needs to see every
  // stored file. The errors of these are the backend's own words for the
  // failed step, not wrapped, so that a caller can say which of its steps
  // failed.

  // Calls each for every regular file directly in space, in no particular
  // order, and stops at the first error it gives (which List gives back).
  // Files written or removed while the listing runs may or may not be
  // given. Memory stays bounded by one page of names where the backend
  // pages its listing.
  virtual Status List(Space space, const std::function<Status(const ListedFile&)>& each) const = 0;

  // Removes the file or thumbnail a listing gave; a missing one is no
  // error.
  virtual Status Discard(Space space, std::string_view name) const = 0;

  // Moves the file called name out of the files space into lost+found,
  // under its own name there or, when that is taken, the name with a
  // unique suffix; never deleted, and durable when it returns. A missing
  // file is kNotFound.
  virtual Status MoveToLostFound(std::string_view name) const = 0;

  // Calls each for every unfinished write the backend keeps (none for a
  // store whose partial writes are files under temporary names).
  virtual Status ListUnfinished(
      const std::function<Status(const UnfinishedWrite&)>& each) const = 0;

  // Abandons the unfinished write, freeing what it holds.
  virtual Status AbortUnfinished(const UnfinishedWrite& write) const = 0;

  // ---- Built on the above.

  // Removes the current file of asset id (CurrentName(id, name); name
  // serves for its extension), then its unversioned thumbnail
  // (ThumbName(id)); each may be missing already. Errors: "delete file:
  // ..." (the thumbnail is then not touched), "delete thumbnail: ...".
  // Version copies and versioned thumbnails are not touched.
  Status Delete(std::string_view id, std::string_view name) const;
};

}  // namespace kivo::storage
