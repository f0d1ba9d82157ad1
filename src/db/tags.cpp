#include <algorithm>

#include "db/catalogue.h"
#include "db/unicode.h"

namespace kivo::db {
namespace {

bool InTagAlphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string NormalizeTag(std::string_view raw) {
  // The order of the steps matters: lower-casing comes before the filter so
  // that a capital whose lower case is ASCII (KELVIN SIGN, U+0130) survives
  // it, and spaces become "-" before the filter removes the other white
  // space.
  std::string s = LowerSimple(TrimUnicodeSpace(raw));
  std::replace(s.begin(), s.end(), ' ', '-');
  // Removing every run of [^a-z0-9-]+ byte by byte is exact: every byte of
  // a multi-byte character lies outside the alphabet.
  std::erase_if(s, [](char c) { return !InTagAlphabet(c); });
  size_t first = s.find_first_not_of('-');
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of('-');
  return s.substr(first, last - first + 1);
}

}  // namespace kivo::db
