// Content types of files by extension, and by their first bytes.
#pragma once

#include <string>
#include <string_view>

namespace kivo::http {

// The content type for a file-name extension such as ".html" or ".PNG"
// (case ignored), or "" when the table has none. Text types carry
// "; charset=utf-8".
std::string_view TypeByExtension(std::string_view ext);

// The extension of a name as the file store defines it (Extension,
// util/path.h): the suffix from the last "." not followed by "/" or "\"; ""
// when there is none.
std::string_view ExtensionOf(std::string_view name);

// Sniffs the content type of data (only its first 512 bytes count) by the
// WHATWG MIME sniffing rules, as browsers do; never "", the fallback is
// "application/octet-stream" (or "text/plain; charset=utf-8" for text).
std::string DetectContentType(std::string_view data);

}  // namespace kivo::http
