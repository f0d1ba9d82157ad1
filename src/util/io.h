// A byte stream that can be read in pieces: request bodies, multipart file
// parts, files being copied.
#pragma once

#include <cstddef>

#include "util/error.h"

namespace kivo {

// Read places at most n bytes in buf and gives their count; 0 means the
// stream has ended. After 0 or an error, reading again gives the same.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

}  // namespace kivo
