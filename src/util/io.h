// Bytes to be read: streams read in pieces (request bodies, multipart file
// parts, files being copied) and content read at any offset (a stored file
// being served).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace kivo {

// Read places at most n bytes in buf and gives their count; 0 means the
// stream has ended. After 0 or an error, reading again gives the same.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A Reader whose bytes already sit in a buffer of its own: it can lend them
// in place, which saves a copy where they only pass through (to a file).
class LendingReader : public Reader {
 public:
  // Consumes and gives the next bytes of the stream, at most max of them, as
  // a view into the reader's buffer that stays valid until the next call on
  // this reader; empty means the stream has ended. Reads and lends may be
  // mixed; errors are those of Read.
  virtual Result<std::string_view> Lend(size_t max) = 0;
};

// Bytes that can be read at any offset: an open file, a block of memory, an
// object in a remote store. Any number of threads may read one at once.
class RandomAccessContent {
 public:
  virtual ~RandomAccessContent() = default;
  virtual uint64_t size() const = 0;
  // Reads up to n bytes at offset; gives the count (0 only at the end).
  virtual Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const = 0;
};

// A block of memory read as a stream. The bytes must outlive the reader.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::string_view bytes) : rest_(bytes) {}
  Result<size_t> Read(char* buf, size_t n) override {
    n = n < rest_.size() ? n : rest_.size();
    rest_.copy(buf, n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

}  // namespace kivo
