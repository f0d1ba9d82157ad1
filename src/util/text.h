// Small readers of ASCII text shared by the parsers of every layer: digits,
// hex digits and decimal numbers. Pure functions of their input; no locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo {

// True for the ASCII digits "0" to "9" only (no locale, unlike isdigit).
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit (either letter case), or -1 when c is
// not one.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more ASCII digits (leading zeros allowed) and nothing else: no
// sign, no spaces. nullopt for anything else, the empty text included, and
// for a value above UINT64_MAX.
std::optional<uint64_t> ParseDigits(std::string_view text);

// A decimal integer: an optional "+" or "-", then what ParseDigits reads,
// within the 64-bit signed range. nullopt for anything else ("+-1", "-",
// " 1", "1e3", "9223372036854775808").
std::optional<int64_t> ParseDecimal(std::string_view text);

}  // namespace kivo
