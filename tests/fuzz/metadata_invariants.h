// What every metadata reader must give back, whatever its input: fields
// that make JSON, counts and measures that are not negative, extents whose
// minimum is not past their maximum, and an error that names its format.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "invariant.h"
#include "metadata/fields.h"
#include "util/error.h"

namespace kivo::fuzz {

inline void CheckFields(const metadata::Fields& f, std::string_view input) {
  try {
    (void)f.ToJson().dump();
  } catch (...) {
    Die("fields that make no JSON", input);
  }
  for (const auto& [name, value] : f.entries()) {
    if (const auto* i = std::get_if<int64_t>(&value); i && *i < 0) Die("a negative count", input);
    if (const auto* d = std::get_if<double>(&value)) {
      if (!std::isfinite(*d)) Die("a real that is not finite", input);
      const bool signed_ok = name == "gps_lat" || name == "gps_lon";
      if (!signed_ok && *d < 0) Die("a negative measure", input);
    }
    if (const auto* b = std::get_if<metadata::Vec3>(&value)) {
      // A box is max - min per axis: negative means min past max.
      if (!(b->x >= 0 && b->y >= 0 && b->z >= 0)) Die("an extent whose min is past its max", input);
    }
    if (const auto* t = std::get_if<std::string>(&value)) {
      if (t->empty() || metadata::CleanText(*t) != *t) Die("a text that is not clean", input);
    }
  }
  if (f.Bool("closed") == true && !f.Has("volume_mm3"))
    Die("a closed mesh without a volume", input);
  if (f.Bool("closed") == false && f.Has("volume_mm3")) Die("an open mesh with a volume", input);
  if (f.Has("bbox_mm") && f.Int("triangles") == 0) Die("an extent of no triangles", input);
}

inline void CheckStatus(const Status& s, std::initializer_list<std::string_view> prefixes,
                        std::string_view input) {
  if (s) return;
  for (std::string_view p : prefixes) {
    if (s.error().message().starts_with(p)) return;
  }
  Die("an error that names no format", input);
}

}  // namespace kivo::fuzz
