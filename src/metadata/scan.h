// Small readers of text shared by the parsers of this module: numbers and
// words taken off the front of a view, never past its end (the views point
// into mapped files, which have no terminating NUL).
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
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

// An ISO 8601 time "2024-05-01T12:03:22.5+02:00" as RFC 3339 in whole
// seconds with the offset it has ("Z", "+02:00"; "-00:00" is "+00:00"). One
// without an offset is a local time and is given without one. Nothing when
// it is no such time.
inline std::optional<std::string> Rfc3339(std::string_view t) {
  auto digits = [&](std::initializer_list<size_t> at) {
    for (size_t i : at) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':' || !digits({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})) {
    return std::nullopt;
  }
  if (t.starts_with("0000")) return std::nullopt;  // a date never set
  std::string out(t.substr(0, 19));
  out[10] = 'T';
  std::string_view rest = t.substr(19);
  if (rest.starts_with(".")) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
  }
  if (rest.empty()) return out;
  if (rest == "Z") return out + "Z";
  const std::string_view offset = rest;
  t = offset;  // digits() reads t
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':' ||
      !digits({1, 2, 4, 5})) {
    return std::nullopt;
  }
  return out + (offset == "-00:00" ? std::string("+00:00") : std::string(offset));
}

}  // namespace kivo::metadata::scan
