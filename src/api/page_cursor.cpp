#include "api/page_cursor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "api/params.h"

namespace kivo::api {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each byte's value in kAlphabet, or -1.
constexpr std::array<int8_t, 256> DecodingTable() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr std::array<int8_t, 256> kDecoding = DecodingTable();

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int pending = 0;  // bits of `bits` not written yet
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      out += kAlphabet[(bits >> pending) & 63];
    }
  }
  if (pending > 0) out += kAlphabet[(bits << (6 - pending)) & 63];
  return out;
}

// nullopt unless text is exactly what EncodeBase64URL gives for some bytes.
std::optional<std::string> DecodeBase64URL(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    const int value = kDecoding[c];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out += static_cast<char>((bits >> pending) & 0xff);
    }
  }
  // The last character's unused low bits are zero in a canonical text.
  if ((bits & ((1u << pending) - 1)) != 0) return std::nullopt;
  return out;
}

// Whether a byte may stand as it is in the query of a URI (RFC 3986:
// unreserved, sub-delims, ":", "@", "/", "?", and "%" of an escape).
bool AllowedInQuery(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

}  // namespace

std::string EncodeCursor(const db::ListPosition& p) {
  const std::string tail = p.created_at + '\n' + p.id;
  const std::string name(SortName(p.order));
  switch (p.order) {
    case db::ListOrder::kNewest: return EncodeBase64URL(tail);
    case db::ListOrder::kOldest: return EncodeBase64URL(name + '\n' + tail);
    case db::ListOrder::kName: return EncodeBase64URL(name + '\n' + p.id + '\n' + p.original_name);
    case db::ListOrder::kSize:
      return EncodeBase64URL(name + '\n' + std::to_string(p.size) + '\n' + tail);
    case db::ListOrder::kRating:
      return EncodeBase64URL(name + '\n' + std::to_string(p.liked) + '\n' + tail);
  }
  return "";
}

namespace {

// Splits off the first line of text, which must be non-empty and end in a
// newline; nullopt otherwise.
std::optional<std::string_view> TakeLine(std::string_view& text) {
  const size_t newline = text.find('\n');
  if (newline == 0 || newline == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, newline);
  text.remove_prefix(newline + 1);
  return line;
}

// A number as std::to_string writes it, and nothing else.
std::optional<int64_t> CanonicalNumber(std::string_view text) {
  auto n = ParseDecimal(text);
  if (!n || std::to_string(*n) != text) return std::nullopt;
  return n;
}

// Reads "created_at\nid", the rest of a key, into p: both non-empty and
// free of newlines.
bool ReadTail(std::string_view rest, db::ListPosition& p) {
  auto created_at = TakeLine(rest);
  if (!created_at || rest.empty() || rest.find('\n') != std::string_view::npos) return false;
  p.created_at = *created_at;
  p.id = rest;
  return true;
}

}  // namespace

std::optional<db::ListPosition> DecodeCursor(std::string_view text) {
  const auto bytes = DecodeBase64URL(text);
  if (!bytes) return std::nullopt;
  std::string_view rest = *bytes;
  db::ListPosition p;
  // Only a newest-first key has exactly one newline.
  if (std::ranges::count(rest, '\n') == 1) {
    return ReadTail(rest, p) ? std::optional(p) : std::nullopt;
  }
  const auto name = TakeLine(rest);
  if (!name) return std::nullopt;
  if (*name == "oldest") {
    p.order = db::ListOrder::kOldest;
    return ReadTail(rest, p) ? std::optional(p) : std::nullopt;
  }
  if (*name == "name") {
    auto id = TakeLine(rest);
    if (!id) return std::nullopt;
    p.order = db::ListOrder::kName;
    p.id = *id;
    p.original_name = rest;
    return p;
  }
  const bool size = *name == "size";
  if (!size && *name != "rating") return std::nullopt;
  const auto line = TakeLine(rest);
  const auto number = line ? CanonicalNumber(*line) : std::nullopt;
  if (!number) return std::nullopt;
  p.order = size ? db::ListOrder::kSize : db::ListOrder::kRating;
  (size ? p.size : p.liked) = *number;
  return ReadTail(rest, p) ? std::optional(p) : std::nullopt;
}

std::string NextPageTarget(std::string_view raw_query, std::string_view cursor) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string kept = WithoutParameter(raw_query, "cursor");
  std::string target = "/api/assets?";
  for (unsigned char c : kept) {
    if (AllowedInQuery(c)) {
      target += static_cast<char>(c);
    } else {
      target += '%';
      target += kHex[c >> 4];
      target += kHex[c & 15];
    }
  }
  if (!kept.empty()) target += '&';
  target += "cursor=";
  target += cursor;
  return target;
}

}  // namespace kivo::api
