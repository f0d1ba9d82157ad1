// SHA-256 (FIPS 180-4) of a byte string or a stream, and the standard Base64 encoding
// (RFC 4648, with padding) that Content-Security-Policy hashes are written in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

std::array<uint8_t, 32> Sha256(std::string_view data);

// The digest of bytes given in pieces: Update with each in turn, then
// Finish once (the hasher is spent afterwards).
class Sha256Hasher {
 public:
  Sha256Hasher();
  void Update(std::string_view data);
  std::array<uint8_t, 32> Finish();

 private:
  uint32_t state_[8];
  unsigned char block_[64];  // the first buffered_ bytes wait for a whole block
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

std::string Base64(std::string_view bytes);

}  // namespace kivo
