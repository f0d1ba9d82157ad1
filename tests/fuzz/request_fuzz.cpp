// Fuzz target for whole raw requests: the bytes a client sends, through the
// server's request parser (request line, header fields, Content-Length and
// chunked bodies), the step from a parsed header to a Request or a refusal,
// and on to the next pipelined request, as a connection would.
//
// Invariants besides "no crash, no exception, no undefined behaviour":
// - a header that does not parse is refused with 400 or 431, closing;
// - a Request has a raw path that starts with "/" and a path without NUL;
//   its Expect header, if any, is "100-continue";
// - a refusal is 400 or 417 and closes, or is the empty 200 for "OPTIONS *";
// - a body never gives more bytes than its Content-Length, and a complete
//   one gives exactly that many;
// - a Request with a Transfer-Encoding is chunked and has no
//   Content-Length, so no byte after its header can pass for the next
//   request.
#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_parser.h"

namespace {

namespace bhttp = boost::beast::http;
using boost::beast::error_code;
using kivo::http::RequestParser;

constexpr size_t kHeaderLimit = 1 << 20;  // the server's default
constexpr int kMaxPipelined = 4;

[[noreturn]] void Die(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what,
               static_cast<int>(std::min<size_t>(input.size(), 2000)), input.data());
  std::abort();
}

// Gives the parser everything left of in, as a connection's buffer would.
size_t Put(RequestParser& parser, std::string_view& in, error_code& ec) {
  size_t used = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
  in.remove_prefix(used);
  return used;
}

// Reads the body in small pieces; false when the connection would close.
bool ReadBody(RequestParser& parser, std::string_view& in, std::string_view input) {
  auto length = parser.content_length();
  uint64_t total = 0;
  char piece[700];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    error_code ec;
    size_t used = Put(parser, in, ec);
    total += sizeof piece - parser.get().body().size;
    if (length && total > *length) Die("body longer than its Content-Length", input);
    if (ec == bhttp::error::need_buffer) continue;
    if (ec == bhttp::error::need_more || (!ec && used == 0)) {
      parser.put_eof(ec);  // the client stops sending here
      return false;
    }
    if (ec) return false;
  }
  if (length && total != *length) Die("complete body shorter than its Content-Length", input);
  return true;
}

// One request from the front of in; false when the connection would close.
bool OneRequest(std::string_view& in, std::string_view input) {
  RequestParser parser;
  kivo::http::PrepareParser(parser, kHeaderLimit);
  error_code ec;
  Put(parser, in, ec);
  if (ec == bhttp::error::need_buffer) ec = {};
  if (ec == bhttp::error::need_more) return false;  // the header never ends
  if (ec) {
    auto reply = kivo::http::ParseErrorReply(ec);
    bool refused = (reply.status == 400 || reply.status == 431) && reply.close;
    if (!refused) Die("bad parse refusal", input);
    return false;
  }
  if (!parser.is_header_done()) Die("header neither done nor failed", input);
  std::optional<uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  if (parser.get().count(bhttp::field::transfer_encoding) > 0 &&
      (!parser.chunked() || parser.get().count(bhttp::field::content_length) > 0)) {
    Die("transfer-encoding accepted without chunked framing", input);
  }
  auto req = kivo::http::RequestFromHeader(parser.get(), length);
  if (req) {
    if (req->raw_path.empty() || req->raw_path[0] != '/') Die("raw path not absolute", input);
    if (req->path.find('\0') != std::string::npos) Die("path holds NUL", input);
    std::string expect = req->headers.Get("Expect");
    if (!expect.empty() && !kivo::http::EqualFold(expect, "100-continue")) Die("bad Expect", input);
  } else {
    const auto& reply = req.error();
    bool options_star = reply.status == 200 && !reply.close && parser.get().target() == "*";
    if (!options_star && !((reply.status == 400 || reply.status == 417) && reply.close)) {
      Die("bad refusal", input);
    }
    if (reply.close) return false;
  }
  return ReadBody(parser, in, input) && parser.keep_alive();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view in = input;
  for (int i = 0; i < kMaxPipelined && !in.empty(); ++i) {
    if (!OneRequest(in, input)) break;
  }
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
// clang-format off
const char* const kDictionary[] = {
    "\r\n", "\r\n\r\n", ": ", "GET ", "POST ", "HEAD ", "OPTIONS * ", " HTTP/1.1\r\n",
    " HTTP/1.0\r\n", "Host: x\r\n", "Content-Length: ", "Content-Length: 5\r\n",
    "Transfer-Encoding: chunked\r\n", "Transfer-Encoding: ", "xchunked", "identity", ", chunked",
    "0\r\n\r\n", "5\r\nhello\r\n", "ffffffffffffffff\r\n",
    "Expect: 100-continue\r\n", "Connection: close\r\n", "Connection: keep-alive\r\n",
    "http://h/p?q", "/%00", "/%zz", "%2e%2e", " \t", ";ext=1", "\n", "\0"};
// clang-format on
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
