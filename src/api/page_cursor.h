// Pages of the asset listing as the API hands them out: the cursor, an
// opaque text that names a place in the listing's order, and the target of
// the page that follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/catalogue.h"

namespace kivo::api {

// The cursor of a position: base64url without padding (RFC 4648, section
// 5) of its key, which names its order too. Clients only pass it back.
// The lines of the key, by order (numbers in decimal as std::to_string
// writes them):
//   newest  created_at, id          (the only form without a name first)
//   oldest  "oldest", created_at, id
//   name    "name", id, original_name (the rest of the text, which may be
//           empty or hold newlines)
//   size    "size", size, created_at, id
//   rating  "rating", liked, created_at, id
std::string EncodeCursor(const db::ListPosition& position);

// The position a cursor names; nullopt unless text is what EncodeCursor
// gives for some position whose created_at and id are non-empty and free
// of newlines: only the base64url alphabet, no padding, no unused bits
// set, and the lines of one of the forms above.
std::optional<db::ListPosition> DecodeCursor(std::string_view text);

// The request target of the page after the one that raw_query asked for:
// "/api/assets?", raw_query's pairs in their order without any "cursor"
// pair, then "cursor=" and the cursor. Every pair keeps its meaning; bytes
// that may not stand in a URI (space, controls, quotes, angle brackets,
// non-ASCII, ...) are percent-encoded so that the target fits in a Link
// header between "<" and ">".
std::string NextPageTarget(std::string_view raw_query, std::string_view cursor);

}  // namespace kivo::api
