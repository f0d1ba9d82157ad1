// JSON text written straight into a buffer, for replies too large to build
// as a document first (the asset listing). The encoding is exactly the one
// of http::EncodeJSON, byte for byte, so a record written here reads the
// same as the record through nlohmann::json:
//   - '"', '\\' and the control characters are escaped as nlohmann does
//     (\b \t \n \f \r, otherwise \u00xx in lower-case hex);
//   - '<', '>', '&' become \u003c, \u003e, \u0026 and U+2028, U+2029 become
//     \u2028, \u2029, so a reply can never be read as markup or end a line
//     of older JavaScript;
//   - each invalid UTF-8 sequence becomes one U+FFFD: a byte that cannot
//     start a sequence is replaced alone, a sequence cut short is replaced
//     as a whole and the byte that cut it is read again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// Appends s as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view s);

// Appends the decimal form of n.
void AppendJSONInt(std::string& out, int64_t n);

}  // namespace kivo
