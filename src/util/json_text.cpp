#include "util/json_text.h"

#include <charconv>

namespace kivo {
namespace {

// Bytes that ASCII text copies through unchanged: printable, and none of
// the characters that are escaped.
constexpr bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendEscapedASCII(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '<': out += "\\u003c"; return;
    case '>': out += "\\u003e"; return;
    case '&': out += "\\u0026"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char text[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(text, sizeof text);
    }
  }
}

// The bytes that may follow lead at position 1 of a well-formed UTF-8
// sequence (positions 2 and 3 always take 0x80..0xBF), and the sequence's
// length; length 0 when lead cannot start one.
struct LeadRule {
  int length;
  unsigned char low, high;
};

constexpr LeadRule RuleFor(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Handles the non-ASCII sequence at s[i]; gives the index of the first byte
// not consumed.
size_t AppendMultiByte(std::string& out, std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const LeadRule rule = RuleFor(lead);
  if (rule.length == 0) {
    out += kReplacement;
    return i + 1;
  }
  size_t end = i + 1;
  for (int k = 1; k < rule.length; ++k, ++end) {
    if (end == s.size()) {
      out += kReplacement;
      return end;
    }
    const auto c = static_cast<unsigned char>(s[end]);
    const unsigned char low = k == 1 ? rule.low : 0x80;
    const unsigned char high = k == 1 ? rule.high : 0xBF;
    if (c < low || c > high) {
      out += kReplacement;
      return end;  // the byte that broke the sequence is read again
    }
  }
  const std::string_view seq = s.substr(i, end - i);
  if (seq == "\xE2\x80\xA8") {
    out += "\\u2028";
  } else if (seq == "\xE2\x80\xA9") {
    out += "\\u2029";
  } else {
    out += seq;
  }
  return end;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && IsPlain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const auto c = static_cast<unsigned char>(s[run]);
    if (c < 0x80) {
      AppendEscapedASCII(out, c);
      i = run + 1;
    } else {
      i = AppendMultiByte(out, s, run);
    }
  }
  out += '"';
}

void AppendJSONInt(std::string& out, int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace kivo
