/*
 * Walks UTF-8 text one code point at a time to trim, lower-case, validate and count it. Decode
 * does the reading: it moves the position on by at least one byte even for malformed input, so the
 * loops over it end. Such bytes come back as kInvalid; trimming stops at them, lower-casing copies
 * them, validation fails on them and counting takes each as one. Lower-casing finds the mapping by
 * binary search in a sorted table and writes the result back with Encode.
 */
#include "db/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kivo::db {
namespace {

// One run of code points sharing a lower-case offset. With stride 2 only
// every other code point from lo maps (upper/lower pairs that alternate);
// the ones in between are already lower case.
struct CaseRange {
  // Always a code point that maps, since stride is counted from it.
  char32_t lo;
  // Inclusive: 0x012E is the last of its run that maps, to 0x012F.
  char32_t hi;
  // Signed, because some lower-case forms have smaller values: 0x0178 - 121 = 0x00FF.
  int32_t delta;
  // A divisor in SimpleLower, so it must not be 0.
  int32_t stride;
};

// Taken from UnicodeData.txt (Unicode 14) field 13, simple lower-case
// mapping, for the blocks listed in unicode.h. Sorted by lo, no overlaps.
// clang-format off
constexpr CaseRange kLowerRanges[] = {
    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},
    {0x0130, 0x0130, -199, 1},
    {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},
    {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},
    {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},
    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},
    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},
    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},
    {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1},
    {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},
    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1},
    {0x03CF, 0x03CF, 8, 1},
    {0x03D8, 0x03EE, 1, 2},
    {0x03F4, 0x03F4, -60, 1},
    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1},
    {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},
    {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},
    {0x1E00, 0x1E94, 1, 2},
    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1},
    {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1},
    {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1},
    {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1},
    {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1},
    {0x1FC8, 0x1FCB, -86, 1},
    {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},
    {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},
    {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},
    {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1},
    {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1},
    {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1},
    {0xFF21, 0xFF3A, 32, 1},
};
// clang-format on

// Decodes one code point at s[i], advancing i. An invalid or truncated
// sequence gives kInvalid and advances by one byte.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Needs i < s.size(), as the first byte is read unchecked. Example: E2 84 AA starts with cp =
// 0x02, grows to 0x84 and ends as 0x212A with i moved by 3.
char32_t Decode(std::string_view s, size_t& i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
  // the ASCII test below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) {
    ++i;
    return c0;
  }
  size_t n;
  char32_t cp;
  char32_t min;
  // The high bits of the lead byte give the length n, and the rest are the top bits of cp. min is
  // the smallest value that needs n bytes, kept for the overlong test at the end.
  if ((c0 & 0xE0) == 0xC0) {
    n = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    n = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    n = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte with no lead before it, or a byte from 0xF8 up.
    ++i;
    return kInvalid;
  }
  // Checked before the loop, which can then read n - 1 more bytes without passing the end.
  if (i + n > s.size()) {
    ++i;
    return kInvalid;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      // Skips the lead byte only, so the byte that broke the sequence is read afresh: E2 41 42
      // gives kInvalid, then "A", then "B".
      ++i;
      return kInvalid;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // C0 80 lands here with cp = 0, below min 0x80. The 80 left over is then invalid by itself, so
    // the pair counts as two.
    ++i;
    return kInvalid;
  }
  i += n;
  return cp;
}

// Appends cp as UTF-8 without checking it; LowerSimple passes only values that Decode accepted,
// after mapping. The length can differ from the source: U+212A shrinks from three bytes to one
// ("k"), U+023A grows from two to three (U+2C65).
void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length in bytes of the white space that ends s, decoding backwards.
size_t TrailingSpaceBytes(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the first byte of the last sequence (at most 4 bytes).
    size_t start = end - 1;
    // Continuation bytes look like 10xxxxxx, so this stops at a possible lead byte, at the start
    // of s or after four bytes.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t i = start;
    char32_t cp = Decode(s, i);
    // The decoded character must end exactly at end. For 20 80 the step back reaches the space,
    // but Decode stops after one byte, so the stray 80 is kept and so is the space before it.
    if (i != end || cp == kInvalid || !IsUnicodeSpace(cp)) break;
    end = start;
  }
  return s.size() - end;
}

}  // namespace

// kInvalid falls through to the default case and fails its upper bound, so it is no space either.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t SimpleLower(char32_t c) {
  // ASCII is settled here without a search; the table starts at 0x00C0.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  // The last range whose lo is not above c.
  auto it = std::upper_bound(std::begin(kLowerRanges), std::end(kLowerRanges), c,
                             [](char32_t v, const CaseRange& r) { return v < r.lo; });
  // c lies below the first range, and there is no element before begin for std::prev to return.
  if (it == std::begin(kLowerRanges)) return c;
  const CaseRange& r = *std::prev(it);
  // The range found may end before c: 0x00D7 finds 0x00C0 to 0x00D6 and is returned as it is. In a
  // stride 2 range an odd distance means already lower case: 0x0101 - 0x0100 = 1.
  if (c > r.hi || (c - r.lo) % r.stride != 0) return c;
  // The sum is done in signed arithmetic because delta may be negative: 0x0130 - 199 = 0x69, "i".
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    char32_t cp = Decode(s, next);
    if (cp == kInvalid || !IsUnicodeSpace(cp)) break;
    i = next;
  }
  s.remove_prefix(i);
  // Measured after the front is cut, so text that is all white space is already empty here and
  // nothing is removed twice.
  s.remove_suffix(TrailingSpaceBytes(s));
  return s;
}

std::string LowerSimple(std::string_view s) {
  std::string out;
  // Only a first guess, since a mapped character may need more or fewer bytes than its source.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = Decode(s, i);
    if (cp == kInvalid) {
      // Decode moved on by exactly one byte, so copying that byte keeps malformed input intact.
      out.push_back(s[start]);
    } else {
      Encode(SimpleLower(cp), out);
    }
  }
  return out;
}

// Stops at the first malformed sequence; empty text is valid.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (Decode(s, i) == kInvalid) return false;
  }
  return true;
}

size_t CodePointCount(std::string_view s) {
  size_t count = 0;
  // Decode advances i, the loop header only the count. C3 A9 FF gives 2: one character and one
  // stray byte.
  for (size_t i = 0; i < s.size(); ++count) Decode(s, i);
  return count;
}

}  // namespace kivo::db
