// An open file as RandomAccessContent: what serving a stored file reads.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "util/error.h"
#include "util/io.h"

namespace kivo {

struct OpenedFile {
  std::shared_ptr<RandomAccessContent> content;  // read with pread; owns the descriptor
  std::time_t mtime = 0;                         // the file's modification time
};

// Opens the regular file at path for reading at any offset. O_NONBLOCK
// keeps a FIFO from stalling the caller. Errors carry the errno: "open
// <path>: ..." and "stat <path>: ..."; a missing file, a missing directory
// on the way (ENOTDIR), a path holding a NUL byte and anything that is not
// a regular file (a directory) are ErrorKind::kNotFound.
Result<OpenedFile> OpenFileContent(const std::string& path);

}  // namespace kivo
