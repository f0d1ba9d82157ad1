// Small readers of text shared by the parsers of this module: numbers and
// words taken off the front of a view, never past its end (the views point
// into mapped files, which have no terminating NUL).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::metadata::scan {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline void SkipSpace(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  s.remove_prefix(i);
}

inline std::string_view Trim(std::string_view s) {
  SkipSpace(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The next run of non-space characters, after any space; empty at the end.
inline std::string_view Word(std::string_view& s) {
  SkipSpace(s);
  size_t i = 0;
  while (i < s.size() && !IsSpace(s[i])) ++i;
  std::string_view w = s.substr(0, i);
  s.remove_prefix(i);
  return w;
}

// A decimal number at the front of s (after any space), with an optional
// sign; consumes it. Gives nothing, consuming nothing, when there is none.
inline std::optional<double> Number(std::string_view& s) {
  std::string_view t = s;
  SkipSpace(t);
  bool plus = !t.empty() && t[0] == '+';
  if (plus) t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || (plus && !t.empty() && t[0] == '-')) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return v;
}

inline std::optional<int64_t> Integer(std::string_view& s) {
  std::string_view t = s;
  SkipSpace(t);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc()) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return v;
}

// The whole of s as a number (surrounding space allowed).
inline std::optional<double> WholeNumber(std::string_view s) {
  auto v = Number(s);
  SkipSpace(s);
  if (!v || !s.empty()) return std::nullopt;
  return v;
}

inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

inline std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The next line of s without its end of line (LF, CR LF or CR); consumes
// the line and its end.
inline std::string_view Line(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
  std::string_view line = s.substr(0, i);
  if (i < s.size() && s[i] == '\r') {
    ++i;
    if (i < s.size() && s[i] == '\n') ++i;
  } else if (i < s.size()) {
    ++i;
  }
  s.remove_prefix(i);
  return line;
}

}  // namespace kivo::metadata::scan
