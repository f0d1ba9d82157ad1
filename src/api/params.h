// Reading the small inputs of API requests: query parameters, and lists
// that may be absent in JSON replies. Decimal numbers in paths and queries
// are read with ParseDecimal (util/text.h).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/catalogue.h"
#include "http/reply.h"
#include "util/text.h"

namespace kivo::api {

// The first value of name in a raw URL query, decoded the way HTML forms
// encode it ("+" is a space, %XX an escaped byte); "" when name is absent.
// Pairs are split at "&"; a pair holding ";" or a malformed escape is
// skipped, so an absent parameter and an unreadable one are the same.
std::string QueryValue(std::string_view raw_query, std::string_view name);

// Every value of name in a raw URL query, in order, decoded and skipped as
// QueryValue decodes and skips them (so an empty value counts).
std::vector<std::string> QueryValues(std::string_view raw_query, std::string_view name);

// raw_query without any pair whose name decodes to name (as QueryValue
// decodes it, a pair it skips included), the other pairs as given and in
// their order, joined by "&".
std::string WithoutParameter(std::string_view raw_query, std::string_view name);

// The name of each order as "sort" gives it: "newest", "oldest", "name",
// "size", "rating".
std::string_view SortName(db::ListOrder order);

// The filters and order of a listing in a raw query: "q", "category",
// "project_id", "tag", "liked" and "sort" (each absent when empty; no
// "sort" is "newest"), or the 400 reply for a liked other than -1, 0 or 1
// ("liked must be -1, 0, or 1"), a search text longer than the catalogue
// can match ("search text too long"), or a "sort" that is no order's name
// ("sort must be one of newest, oldest, name, size, rating") or is given
// more than once ("sort must be given once: one of newest, oldest, name,
// size, rating"), checked in that order.
std::expected<db::AssetQuery, http::Response> ReadAssetQuery(const db::Catalogue& db,
                                                             std::string_view raw_query);

// A list that a catalogue read may leave absent: null when absent.
template <typename T>
http::Json OptionalJSON(const std::optional<T>& value) {
  return value ? http::Json(*value) : http::Json(nullptr);
}

}  // namespace kivo::api
