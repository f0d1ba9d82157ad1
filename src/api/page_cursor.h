// Pages of the asset listing as the API hands them out: the cursor, an
// opaque text that names a place in the listing's order, and the target of
// the page that follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"

namespace kivo::api {

// The cursor of a position: base64url without padding (RFC 4648, section
// 5) of its created_at, a newline and its id. Clients only pass it back.
std::string EncodeCursor(const db::ListPosition& position);

// The position a cursor names; nullopt unless text is what EncodeCursor
// gives for some position with a non-empty created_at free of newlines
// and a non-empty id: only the base64url alphabet, no padding, no unused
// bits set, and exactly one newline in what it decodes to.
std::optional<db::ListPosition> DecodeCursor(std::string_view text);

// The request target of the page after the one that raw_query asked for:
// "/api/assets?", raw_query's pairs in their order without any "cursor"
// pair, then "cursor=" and the cursor. Every pair keeps its meaning; bytes
// that may not stand in a URI (space, controls, quotes, angle brackets,
// non-ASCII, ...) are percent-encoded so that the target fits in a Link
// header between "<" and ">".
std::string NextPageTarget(std::string_view raw_query, std::string_view cursor);

}  // namespace kivo::api
