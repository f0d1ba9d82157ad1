// SHA-256 (FIPS 180-4) of a byte string, and the standard Base64 encoding
// (RFC 4648, with padding) that Content-Security-Policy hashes are written in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

std::array<uint8_t, 32> Sha256(std::string_view data);

std::string Base64(std::string_view bytes);

}  // namespace kivo
