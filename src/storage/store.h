// The file store: the bytes of every asset and of every earlier version of
// an asset, as plain files under the data directory.
//
// Design notes (rules that always hold):
//  1. The store keeps no index and no mutable state of its own. The
//     catalogue says which file belongs to which asset; the store only turns
//     an identifier and a name into a path and moves bytes.
//  2. Every stored file lies directly in FilesDir (current files and version
//     copies) or ThumbsDir (thumbnails). A path the store forms is always the
//     directory joined with one element built from the asset identifier and
//     the extension of a name; an extension never holds "/" or "\" (see
//     ExtensionOf), so a name can never move a file out of its directory.
//  3. Bytes are streamed through a fixed buffer: no operation holds a whole
//     file in memory, whatever its size.
//  4. No operation undoes what it wrote before a failure (a partly written
//     file stays) except SaveTemp, whose file has no name anyone knows yet.
//  5. Missing files are tolerated only by RemoveFile and Delete (and
//     DeleteVersionCopies, which removes whatever it finds).
//
// Concurrency: every operation may run on any thread at any time; two
// operations on different identifiers touch different files. Writes to the
// same asset's files are not guarded here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/io.h"
#include "util/path.h"

namespace kivo::storage {

class Store {
 public:
  // Constant after New.
  std::string FilesDir;   // data directory joined with "files"
  std::string ThumbsDir;  // data directory joined with "thumbs"

  // FilesDir joined with id followed by the extension of name (letter case
  // kept). name serves only for its extension.
  std::string SavePath(std::string_view id, std::string_view name) const;

  // FilesDir joined with "<id>-v<version><extension of name>".
  std::string VersionPath(std::string_view id, int64_t version,
                          std::string_view name) const;

  // ThumbsDir joined with id followed by ".jpg".
  std::string ThumbPath(std::string_view id) const;

  // Streams r into the file at SavePath(id, name), created or truncated
  // (permission bits 0666 before the umask). Gives the path and the number
  // of bytes written. Errors: "create file: ..." when the file cannot be
  // created; "write file: ..." when reading r or writing fails (the error of
  // r keeps its kind, so a body over its limit stays kTooLarge); the partly
  // written file then stays on disk.
  Result<std::pair<std::string, int64_t>> Save(std::string_view id,
                                               std::string_view name,
                                               kivo::Reader& r) const;

  // A fresh path in FilesDir that no other call gives out:
  // ".tmp-<id>-<random uuid>". Nothing is created.
  std::string TempPath(std::string_view id) const;

  // Streams r into a new file at TempPath(id), so that a caller can move
  // it into place with RenameFile once everything else has succeeded. Gives
  // the path and the byte count. Errors as Save; on any failure the
  // temporary file is removed, so nothing is left behind.
  Result<std::pair<std::string, int64_t>> SaveTemp(std::string_view id,
                                                   kivo::Reader& r) const;

  // Removes the current file (SavePath(id, name)), then the thumbnail
  // (ThumbPath(id)); each may be missing already. Errors: "delete file: ..."
  // (the thumbnail is then not touched), "delete thumbnail: ...". Version
  // copies are not touched.
  Status Delete(std::string_view id, std::string_view name) const;

  // Removes every version copy of id in FilesDir (files named
  // "<id>-v<digits><extension>"); none is no error. Error:
  // "delete version copy: ..." for the first copy that cannot be removed
  // (the others are still tried).
  Status DeleteVersionCopies(std::string_view id) const;
};

// Opens the store on data_dir: creates FilesDir and ThumbsDir with any
// missing parents (0755); existing directories are no error. Error:
// "create dir <path>: ...".
Result<Store> New(const std::string& data_dir);

// The extension of a name: scanning back from its last character, the
// suffix that begins at the first "." met; "" when a "/" or "\" comes first
// or the start is reached. "plan.DXF" gives ".DXF", "a.tar.gz" ".gz",
// "dir.d/readme" "", ".profile" ".profile", "photo." ".".
std::string_view Extension(std::string_view name);

// The category word of a file name by its extension (case ignored):
// "image", "2d", "dxf", "3d", "audio", "video", "cnc", else "other".
std::string Category(std::string_view name);

// Copies the file at src to dst (created or truncated, 0666). Errors:
// "open source file: ...", "create dest file: ...", "copy file: ..." (the
// partial destination stays).
Status CopyFile(const std::string& src, const std::string& dst);

// Removes the file at path; a file that is already missing is no error.
// Error: "remove file: ...".
Status RemoveFile(const std::string& path);

// Renames from to to, replacing to atomically when it exists (both must lie
// on one file system, as everything under FilesDir does). Error:
// "rename file: ...".
Status RenameFile(const std::string& from, const std::string& to);

// Path joining and cleaning are the data directory's (util/path.h):
// JoinPath("./data", "files") gives "data/files", like Go's filepath.Join.
using ::kivo::JoinPath;
inline std::string CleanPath(std::string_view path) { return ::kivo::CleanFilePath(path); }

}  // namespace kivo::storage
