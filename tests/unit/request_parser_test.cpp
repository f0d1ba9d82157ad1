#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>
#include <string_view>

namespace kivo::http {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::string_view kSmuggled = "GET /api/assets?q=SMUGGLED HTTP/1.1\r\nHost: x\r\n\r\n";

// What parsing one request from the front of bytes gave: the error that
// ended it (none for a complete request), its body, and how many bytes it
// took, so that what follows is where the next request would start.
struct Parsed {
  boost::beast::error_code ec;
  std::string body;
  size_t used = 0;
};

Parsed ParseOne(std::string_view bytes) {
  RequestParser parser;
  PrepareParser(parser, 1 << 20);
  Parsed out;
  char piece[64];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    boost::beast::error_code ec;
    size_t n = parser.put(boost::asio::buffer(bytes.data() + out.used, bytes.size() - out.used),
                          ec);
    out.used += n;
    out.body.append(piece, sizeof piece - parser.get().body().size);
    if (ec == bhttp::error::need_buffer) continue;
    if (ec || n == 0) {
      out.ec = ec ? ec : bhttp::error::need_more;
      return out;
    }
  }
  return out;
}

// Every framing below is refused before any handler sees it, in either
// order of its fields: were it framed as having no body, the smuggled
// request after it would run as the next one on the connection.
TEST(RequestParser, RefusesEveryTransferEncodingButOneChunked) {
  const std::string codings[] = {
      "Transfer-Encoding: xchunked\r\n",
      "Transfer-Encoding: identity\r\n",
      "Transfer-Encoding: chunked, identity\r\n",
      "Transfer-Encoding: chunked, chunked\r\n",
      "Transfer-Encoding: \"chunked\"\r\n",
      "Transfer-Encoding: chunked, cow\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Transfer-Encoding: chunked;q=1\r\n",
      "Transfer-Encoding: \r\n",
      "Transfer-Encoding: ,\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n",
  };
  for (const auto& te : codings) {
    for (const std::string& other : {std::string(), std::string("Content-Length: 5\r\n")}) {
      for (bool te_first : {true, false}) {
        std::string fields = te_first ? te + other : other + te;
        std::string bytes = "POST /healthz HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
        bytes += kSmuggled;
        Parsed p = ParseOne(bytes);
        EXPECT_TRUE(p.ec == bhttp::error::bad_transfer_encoding ||
                    p.ec == bhttp::error::bad_content_length)
            << fields << " gave: " << p.ec.message();
        Response reply = ParseErrorReply(p.ec);
        EXPECT_EQ(reply.status, 400) << fields;
        EXPECT_TRUE(reply.close) << fields;
      }
    }
  }
}

// A valid chunked framing beside a Content-Length is refused in either
// order too.
TEST(RequestParser, RefusesChunkedBesideAContentLengthInEitherOrder) {
  for (std::string_view fields : {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
                                  "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"}) {
    std::string bytes = "POST /healthz HTTP/1.1\r\nHost: x\r\n" + std::string(fields) +
                        "\r\n5\r\nhello\r\n0\r\n\r\n" + std::string(kSmuggled);
    Parsed p = ParseOne(bytes);
    EXPECT_TRUE(p.ec == bhttp::error::bad_transfer_encoding ||
                p.ec == bhttp::error::bad_content_length)
        << fields << " gave: " << p.ec.message();
  }
}

// What the protocol allows keeps being accepted, with the body it frames,
// and the next request starts right after it.
TEST(RequestParser, AcceptsTheFramingsTheProtocolAllows) {
  struct Case {
    std::string fields;
    std::string body_bytes;
    std::string body;
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"Transfer-Encoding: Chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"Transfer-Encoding: CHUNKED \r\n", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"Transfer-Encoding: chunked\r\n", "5;ext=1\r\nhello\r\n0\r\n\r\n", "hello"},
      {"Content-Length: 005\r\n", "hello", "hello"},
      {"Content-Length: 5, 5\r\n", "hello", "hello"},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello", "hello"},
      {"X-Folded: a\r\n b\r\nContent-Length: 5\r\n", "hello", "hello"},
  };
  for (const auto& c : cases) {
    std::string head = "POST /healthz HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n";
    std::string bytes = head + c.body_bytes + std::string(kSmuggled);
    Parsed p = ParseOne(bytes);
    ASSERT_FALSE(p.ec) << c.fields << " gave: " << p.ec.message();
    EXPECT_EQ(p.body, c.body) << c.fields;
    EXPECT_EQ(bytes.substr(p.used), kSmuggled) << c.fields;
  }
}

}  // namespace
}  // namespace kivo::http
