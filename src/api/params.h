// Reading the small inputs of API requests: decimal numbers in paths and
// queries, query parameters, and lists that may be absent in JSON replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/reply.h"

namespace kivo::api {

// A decimal integer: an optional "+" or "-", then one or more ASCII digits
// (leading zeros allowed), within the 64-bit signed range; nothing else, no
// spaces. nullopt for anything else.
std::optional<int64_t> ParseDecimal(std::string_view text);

// The first value of name in a raw URL query, decoded the way HTML forms
// encode it ("+" is a space, %XX an escaped byte); "" when name is absent.
// Pairs are split at "&"; a pair holding ";" or a malformed escape is
// skipped, so an absent parameter and an unreadable one are the same.
std::string QueryValue(std::string_view raw_query, std::string_view name);

// A list that a catalogue read may leave absent: null when absent.
template <typename T>
http::Json OptionalJSON(const std::optional<T>& value) {
  return value ? http::Json(*value) : http::Json(nullptr);
}

}  // namespace kivo::api
