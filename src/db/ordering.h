// The SQL of each listing order (catalogue.h's ListOrder), over "assets a",
// the same for every catalogue backend.
//
// An order's key (the columns a position holds, the id last) is unique, so
// the order is total; every column of the key goes the same way, so the
// index on the key, read forwards or backwards, gives a statement the
// assets in this order without sorting them, and a row-value comparison on
// the key bounds a page as a range of that index.
#pragma once

#include <cstddef>
#include <string_view>

#include "db/catalogue.h"

namespace kivo::db {

struct Ordering {
  std::string_view by;   // the ORDER BY terms
  std::string_view key;  // the key's columns
  bool descending;
};

inline const Ordering& OrderingOf(ListOrder order) {
  // Indexed by ListOrder: kNewest, kOldest, kName, kSize, kRating.
  static constexpr Ordering kOrderings[] = {
      {"a.created_at DESC, a.id DESC", "a.created_at, a.id", true},
      {"a.created_at, a.id", "a.created_at, a.id", false},
      {"a.original_name, a.id", "a.original_name, a.id", false},
      {"a.size DESC, a.created_at DESC, a.id DESC", "a.size, a.created_at, a.id", true},
      {"a.liked DESC, a.created_at DESC, a.id DESC", "a.liked, a.created_at, a.id", true},
  };
  return kOrderings[static_cast<size_t>(order)];
}

}  // namespace kivo::db
