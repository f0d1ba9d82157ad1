// Serving the bytes of one file or one embedded file, the way a browser and
// a download tool expect: content type, conditional requests, byte ranges.
//
// ServeContent answers GET and HEAD (a HEAD reply carries the headers and no
// body); other methods are the caller's business. It:
//   - sets Content-Type from the name's extension (TypeByExtension) unless
//     the caller already set one; when the table has no entry, sniffs the
//     first 512 bytes (DetectContentType);
//   - sets Last-Modified when modtime is given, and answers the conditional
//     headers If-Match, If-Unmodified-Since (412), If-None-Match and
//     If-Modified-Since (304 for GET and HEAD, 412 otherwise) against the
//     ETag header the caller set (if any) and modtime;
//   - always sets "Accept-Ranges: bytes"; answers a satisfiable Range header
//     ("bytes=0-99", "bytes=-500", "bytes=100-", lists of those) with 206 and
//     Content-Range, a list of ranges as multipart/byteranges; an
//     unsatisfiable one with 416 and "Content-Range: bytes */size"; a
//     malformed one is ignored (200, whole content); If-Range is honoured;
//   - never holds the content in memory: the body streams from source.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "util/io.h"

namespace kivo::http {

using ::kivo::RandomAccessContent;

// Content that lives in memory for the life of the process (embedded files).
std::shared_ptr<RandomAccessContent> MemoryContent(std::string_view bytes);

// Serves content under name (used for its extension only). When
// content_type is given, it receives the type chosen for the content, also
// when the reply does not carry it (304, 416).
Response ServeContent(const Request& req, std::string_view name, std::optional<std::time_t> modtime,
                      std::shared_ptr<RandomAccessContent> content, Response base = {},
                      std::string* content_type = nullptr);

// The reply to a file that could not be opened for serving, by the cause:
// kNotFound answers 404 "404 page not found", EACCES or EPERM 403
// "403 Forbidden", anything else 500 "500 Internal Server Error".
Response OpenFailure(const Error& cause);

// Serves the file at path with its modification time as Last-Modified.
// A missing file answers 404 "404 page not found", one that may not be read
// 403 "403 Forbidden", any other failure to open or stat it
// 500 "500 Internal Server Error". A directory counts as missing.
//
// When content_type is given, it receives the type chosen for the file, also
// when the reply does not carry it (304, 416), or "" when no type was chosen
// because the file could not be opened or read; callers that add headers by
// the file's type read it there. base carries headers the caller sets
// ahead, as for ServeContent (an ETag the conditionals are answered by); an
// error reply does not carry them.
Response ServeFile(const Request& req, const std::string& path, std::string* content_type = nullptr,
                   Response base = {});

// Format of HTTP dates: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(std::time_t t);
// Accepts the three formats of RFC 9110 (IMF-fixdate, RFC 850, asctime).
std::optional<std::time_t> ParseHTTPDate(std::string_view text);

}  // namespace kivo::http
