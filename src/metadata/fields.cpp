/*
 * Stores named values of several types in one vector and writes them out as JSON. Each setter
 * first cleans or checks its value, then hands it to Put, which replaces or appends; a value that
 * fails the check leaves the set untouched, an earlier value of that name included. The typed
 * getters go through Find and return a copy. Lookups walk the whole vector, which suits small
 * sets.
 */
#include "metadata/fields.h"

#include <cmath>

namespace kivo::metadata {

namespace {

// The length of the valid UTF-8 sequence at the start of s, or 0.
size_t Utf8Length(std::string_view s) {
  // s must not be empty, as its first byte is read unchecked; CleanText calls this only while text
  // is left.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    // The narrowed second byte rejects overlong forms, such as e0 80 80, and at f4 code points
    // above U+10FFFF.
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid: e2 82 alone gives 0, and CleanText then
  // replaces each of the two bytes.
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
  }
  return n;
}

bool Finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

std::string CleanText(std::string_view text) {
  std::string out;
  // Reading stops well past the cap so a huge text costs no more than that.
  text = text.substr(0, kMaxTextBytes * 4);
  // Each piece adds at least as many bytes as it takes from text, so the cap is met before the cut
  // above, which may split a character, is reached.
  while (!text.empty()) {
    const size_t n = Utf8Length(text);
    std::string_view piece;
    if (n == 0) {
      piece = "\xef\xbf\xbd";
      // Skipping a single byte lets reading pick up again at the next valid character.
      text.remove_prefix(1);
    } else {
      piece = text.substr(0, n);
      text.remove_prefix(n);
      if (n == 1 && (static_cast<unsigned char>(piece[0]) < 0x20 || piece[0] == 0x7f)) piece = " ";
    }
    // Whole pieces only: at 1023 bytes a two-byte character no longer fits, and the text ends
    // there.
    if (out.size() + piece.size() > kMaxTextBytes) break;
    out += piece;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  out.erase(0, first);
  // A character other than a space is known to exist here, so the search cannot fail.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// The new value may be of another type than the one it replaces. Values arrive here already
// checked, so new setters must do their own checking first.
void Fields::Put(std::string_view name, Value value) {
  for (auto& [n, v] : entries_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::move(value));
}

void Fields::SetText(std::string_view name, std::string_view text) {
  std::string clean = CleanText(text);
  if (clean.empty()) return;
  Put(name, std::move(clean));
}

void Fields::SetInt(std::string_view name, int64_t value) {
  Put(name, value);
}

void Fields::SetReal(std::string_view name, double value) {
  if (std::isfinite(value)) Put(name, value);
}

void Fields::SetBool(std::string_view name, bool value) {
  Put(name, value);
}

void Fields::SetVec3(std::string_view name, Vec3 value) {
  if (Finite(value)) Put(name, value);
}

void Fields::SetList(std::string_view name, const std::vector<std::string>& texts) {
  TextList list;
  for (const auto& t : texts) {
    // Counts the texts kept, not those read, so empty ones use up no room.
    if (list.size() == kMaxListItems) break;
    std::string clean = CleanText(t);
    if (!clean.empty()) list.push_back(std::move(clean));
  }
  if (!list.empty()) Put(name, std::move(list));
}

// The pointer leads into entries_: adding or removing a field can make it invalid.
const Value* Fields::Find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::optional<std::string> Fields::Text(std::string_view name) const {
  const Value* v = Find(name);
  // A value of another type reads as absent, just like a missing name.
  if (v == nullptr || !std::holds_alternative<std::string>(*v)) return std::nullopt;
  return std::get<std::string>(*v);
}

std::optional<int64_t> Fields::Int(std::string_view name) const {
  const Value* v = Find(name);
  if (v == nullptr || !std::holds_alternative<int64_t>(*v)) return std::nullopt;
  return std::get<int64_t>(*v);
}

std::optional<double> Fields::Real(std::string_view name) const {
  const Value* v = Find(name);
  if (v == nullptr) return std::nullopt;
  if (std::holds_alternative<double>(*v)) return std::get<double>(*v);
  // Integers beyond 2^53 may be rounded here.
  if (std::holds_alternative<int64_t>(*v)) return static_cast<double>(std::get<int64_t>(*v));
  return std::nullopt;
}

std::optional<bool> Fields::Bool(std::string_view name) const {
  const Value* v = Find(name);
  if (v == nullptr || !std::holds_alternative<bool>(*v)) return std::nullopt;
  return std::get<bool>(*v);
}

std::optional<Vec3> Fields::Box(std::string_view name) const {
  const Value* v = Find(name);
  if (v == nullptr || !std::holds_alternative<Vec3>(*v)) return std::nullopt;
  return std::get<Vec3>(*v);
}

std::optional<TextList> Fields::List(std::string_view name) const {
  const Value* v = Find(name);
  if (v == nullptr || !std::holds_alternative<TextList>(*v)) return std::nullopt;
  return std::get<TextList>(*v);
}

void Fields::Remove(std::string_view name) {
  // The other fields keep their order; an unknown name changes nothing.
  std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
}

nlohmann::json Fields::ToJson() const {
  // Starts as an object so that an empty set gives {} and not null. The library sorts members by
  // name, so the order of setting is not kept here.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : entries_) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Vec3 has no JSON conversion of its own; the other types convert directly.
          if constexpr (std::is_same_v<T, Vec3>) {
            out[name] = nlohmann::json::array({v.x, v.y, v.z});
          } else {
            out[name] = v;
          }
        },
        value);
  }
  return out;
}

}  // namespace kivo::metadata
