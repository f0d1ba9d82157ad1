#include "http/request_parser.h"

#include <limits>
#include <string>
#include <string_view>

#include "http/reply.h"
#include "http/router.h"

namespace kivo::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Beast stores a field's name and value with 16-bit offsets that count two
// bytes of separator; anything longer makes its container throw.
constexpr size_t kMaxFieldPart = std::numeric_limits<uint16_t>::max();

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Response Refusal(int status, std::string_view message) {
  Response resp = TextError(status, message);
  resp.close = true;
  return resp;
}

// Splits a request target into raw path and raw query. Gives false when the
// target is neither origin-form ("/p?q") nor absolute-form ("http://h/p").
bool SplitTarget(std::string_view target, std::string* path, std::string* query) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && EqualFold(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      if (target.front() == '?') {
        *path = "/";
        *query = std::string(target.substr(1));
        return true;
      }
      break;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  size_t q = target.find('?');
  *path = std::string(target.substr(0, q));
  *query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  return true;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void RequestParser::on_field_impl(bhttp::field name, beast::string_view name_string,
                                  beast::string_view value, beast::error_code& ec) {
  if (name_string.size() + 2 > kMaxFieldPart || value.size() + 2 > kMaxFieldPart) {
    ec = bhttp::error::header_limit;
    return;
  }
  if (name == bhttp::field::content_length && transfer_encoding_seen_) {
    ec = bhttp::error::bad_content_length;
    return;
  }
  if (name == bhttp::field::transfer_encoding) {
    transfer_encoding_seen_ = true;
    std::string_view rest(value.data(), value.size());
    while (true) {
      size_t comma = rest.find(',');
      std::string_view coding = TrimOws(rest.substr(0, comma));
      if (!coding.empty()) {
        if (chunked_seen_ || !EqualFold(coding, "chunked")) {
          ec = bhttp::error::bad_transfer_encoding;
          return;
        }
        chunked_seen_ = true;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  this->get().insert(name, name_string, value);
}

// Reached only for a Transfer-Encoding that lists no coding at all: every
// other refusal happens at its field. (Beast goes on parsing an eager body
// after this hook fails, so a request with a body must be refused earlier.)
void RequestParser::on_header_impl(beast::error_code& ec) {
  ec = transfer_encoding_seen_ && !chunked_seen_ ? bhttp::error::bad_transfer_encoding
                                                 : beast::error_code{};
}

void PrepareParser(RequestParser& parser, size_t max_header_bytes) {
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
  // Boost 1.74 compares the length against the optional limit in a way that
  // makes "no limit" refuse every body, so the largest value stands for none.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(true);
}

Response ParseErrorReply(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return Refusal(431, "431 Request Header Fields Too Large");
  }
  return Refusal(400, "400 Bad Request: " + LowerFirst(ec.message()));
}

std::expected<Request, Response> RequestFromHeader(const bhttp::request_header<>& header,
                                                   std::optional<uint64_t> content_length) {
  Request req;
  req.method = std::string(header.method_string());
  req.target = std::string(header.target());
  req.version = header.version();
  for (const auto& field : header) {
    req.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  req.content_length = content_length;

  if (req.target == "*" && req.method == "OPTIONS") return std::unexpected(Response{});
  if (!SplitTarget(req.target, &req.raw_path, &req.raw_query)) {
    return std::unexpected(Refusal(400, "400 Bad Request: invalid request target"));
  }
  auto path = PercentDecode(req.raw_path);
  if (!path) return std::unexpected(Refusal(400, "400 Bad Request: " + path.error().message()));
  req.path = std::move(*path);
  std::string expect = req.headers.Get("Expect");
  if (!expect.empty() && !(EqualFold(expect, "100-continue") && req.version >= 11)) {
    return std::unexpected(Refusal(417, "417 Expectation Failed"));
  }
  return req;
}

}  // namespace kivo::http
