// Turning bytes into a Request: the header parser and the pure step from a
// parsed header to the Request a handler sees (or the reply that refuses
// it). Nothing here touches a socket, so the fuzz driver runs all of it.
#pragma once

#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include <boost/beast/http.hpp>
#include <cstdint>
#include <expected>
#include <optional>

#include "http/message.h"

namespace kivo::http {

// Beast's request parser with a buffer body, except that:
//   - a header field too large for Beast's field container (name or value
//     over 65,533 bytes) is a parse error, bhttp::error::header_limit,
//     instead of a std::length_error thrown from inside the read;
//   - a Transfer-Encoding other than exactly one "chunked" (any letter
//     case, across every Transfer-Encoding field, empty list elements
//     ignored) is a parse error, bhttp::error::bad_transfer_encoding.
//     Beast alone would frame such a request as having no body, so the
//     bytes a front end forwarded as its body would run as the next
//     request. Chunked is the only coding this server decodes, so any
//     other, a repeated "chunked", or an empty list is refused;
//   - a Transfer-Encoding beside a Content-Length is refused in either
//     order (bad_transfer_encoding or bad_content_length).
// Every other field is stored as Beast does.
class RequestParser : public boost::beast::http::request_parser<boost::beast::http::buffer_body> {
 private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;

  bool transfer_encoding_seen_ = false;
  bool chunked_seen_ = false;
};

// Sets the limits every request starts with: max_header_bytes for the
// request line and fields, no body limit (handlers set their own), and
// eager parsing so a body may be parsed from bytes read with the header.
void PrepareParser(RequestParser& parser, size_t max_header_bytes);

// The reply to a request whose header could not be parsed (error ec):
// 431 for a header over a limit, 400 with the parser's message otherwise.
// It always closes the connection (Response::close).
Response ParseErrorReply(const boost::beast::error_code& ec);

// The Request for a parsed header, with its body left empty for the caller
// to attach. Fails with the reply to send instead:
//   - 400 for a target that is neither "/path" nor "http://host/path", or a
//     path with a malformed or NUL percent-escape;
//   - 417 for an Expect other than "100-continue" on HTTP/1.1;
//   - an empty 200 for "OPTIONS *", which asks about the server as a whole.
// Every refusal but the last closes the connection (Response::close). A
// Request that comes back has an Expect header only if it is a valid
// "100-continue".
std::expected<Request, Response> RequestFromHeader(
    const boost::beast::http::request_header<>& header, std::optional<uint64_t> content_length);

}  // namespace kivo::http
