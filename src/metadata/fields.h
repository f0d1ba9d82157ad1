// The metadata read from one file: a flat, ordered set of named values that
// turns into one flat JSON object.
//
// Rules that always hold:
//  1. A name appears at most once; setting it again replaces its value in
//     place, so the order is that of first setting.
//  2. A field is absent when it is unknown: a real that is not finite, a
//     text that is empty after cleaning, an empty list and a box with a
//     coordinate that is not finite are never stored.
//  3. Every text is valid UTF-8 without control characters, at most
//     kMaxTextBytes long (longer ones are cut at a character boundary), and
//     a list holds at most kMaxListItems texts, so ToJson never throws and
//     no file can make a field large.
//  4. Names carry their units ("focal_length_mm", "duration_s"); a box is
//     the extent along x, y and z, written as a JSON array of three numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::metadata {

inline constexpr size_t kMaxTextBytes = 1024;
inline constexpr size_t kMaxListItems = 1000;

struct Vec3 {
  double x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

using TextList = std::vector<std::string>;
using Value = std::variant<std::string, int64_t, double, bool, Vec3, TextList>;

class Fields {
 public:
  void SetText(std::string_view name, std::string_view text);
  void SetInt(std::string_view name, int64_t value);
  // Not stored unless finite (rule 2).
  void SetReal(std::string_view name, double value);
  void SetBool(std::string_view name, bool value);
  void SetVec3(std::string_view name, Vec3 value);
  // Texts are cleaned one by one; empty ones are left out.
  void SetList(std::string_view name, const std::vector<std::string>& texts);

  // The value stored under name, or nullptr.
  const Value* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The value when it is stored under name with that type.
  std::optional<std::string> Text(std::string_view name) const;
  std::optional<int64_t> Int(std::string_view name) const;
  // A real; an integer reads as a real too.
  std::optional<double> Real(std::string_view name) const;
  std::optional<bool> Bool(std::string_view name) const;
  std::optional<Vec3> Box(std::string_view name) const;
  std::optional<TextList> List(std::string_view name) const;

  void Remove(std::string_view name);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

  // One JSON object with a member per field.
  nlohmann::json ToJson() const;

 private:
  void Put(std::string_view name, Value value);
  std::vector<std::pair<std::string, Value>> entries_;
};

// Text made safe for a field (rule 3): invalid UTF-8 sequences become
// U+FFFD, control characters become spaces, surrounding space is trimmed,
// and the result is cut to kMaxTextBytes at a character boundary.
std::string CleanText(std::string_view text);

}  // namespace kivo::metadata
