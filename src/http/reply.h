// The three ways a handler answers: a plain-text error, an empty 204, and a
// JSON value. Every API reply goes through one of these.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "http/message.h"

namespace kivo::http {

using Json = nlohmann::ordered_json;

// status, then message and one newline; "Content-Type: text/plain;
// charset=utf-8" and "X-Content-Type-Options: nosniff".
Response TextError(int status, std::string_view message);

// 204 with no body and no content type.
Response NoContent();

// A plain text body with the given content type (no newline is added).
Response Text(int status, std::string body,
              std::string_view content_type = "text/plain; charset=utf-8");

// One compact JSON text and a newline, "Content-Type: application/json".
// "<", ">", "&" inside strings are written as \u003c, \u003e, \u0026 (and
// U+2028, U+2029 as \u2028, \u2029) so a reply can never be read as markup;
// invalid UTF-8 is replaced by U+FFFD. Object members keep their insertion
// order, so records come out in the order of their declared fields.
Response writeJSON(int status, const Json& value);

// The encoding of writeJSON without the trailing newline.
std::string EncodeJSON(const Json& value);

}  // namespace kivo::http
