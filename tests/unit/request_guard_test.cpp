/*
 * Runs tables of requests through the request guard, checks which listen addresses count as
 * loopback, and compares the SHA-256 and Base64 helpers with known results. For the guard, a table
 * row becomes a Request in Verdict, goes through RequestGuard::Check and comes back as a status
 * number, while Describe names the row if the expectation fails. The guard's settings are plain
 * fields, so a test sets them before it checks requests. The digest tests first pin the one-shot
 * function to known values, then use it as the reference for the incremental hasher.
 */
#include "http/request_guard.h"

#include <gtest/gtest.h>

#include "util/sha256.h"

using kivo::http::Request;
using kivo::http::RequestGuard;

namespace {

struct Case {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;  // 0 when the request passes
};

// Check gives an empty value for a request that passes, and that becomes 0 here. Of a refusal just
// the status is kept; RefusalsSayWhy covers the bodies.
int Verdict(const RequestGuard& guard, const Case& c) {
  Request req;
  req.method = c.method;
  for (const auto& [name, value] : c.headers) req.headers.Add(name, value);
  auto refusal = guard.Check(req);
  return refusal ? refusal->status : 0;
}

std::string Describe(const Case& c) {
  std::string out = c.method;
  for (const auto& [name, value] : c.headers) out += " " + name + ": " + value;
  return out;
}

}  // namespace

TEST(RequestGuard, WritesFromOtherSitesAreRefused) {
  // The guard keeps its defaults: "kivo.lan" passes as Host with no allowed names set, so these
  // rows depend on Origin and Sec-Fetch-Site.
  RequestGuard guard;
  const std::string host = "127.0.0.1:8790";
  const Case cases[] = {
      // The page's own requests and header-less clients pass.
      {"DELETE", {{"Host", host}}, 0},
      {"DELETE", {{"Host", host}, {"Origin", "http://127.0.0.1:8790"}}, 0},
      {"PATCH",
       {{"Host", host}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:8790"}},
       0},
      {"POST", {{"Host", host}, {"Sec-Fetch-Site", "none"}}, 0},
      {"POST", {{"Host", "kivo.lan"}, {"Origin", "HTTP://KIVO.LAN:80"}}, 0},
      {"POST", {{"Host", "kivo.lan:443"}, {"Origin", "https://kivo.lan"}}, 0},
      {"POST", {{"Host", "[::1]:8790"}, {"Origin", "http://[::1]:8790"}}, 0},
      // Reads are never refused for their origin.
      {"GET",
       {{"Host", host}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
       0},
      {"HEAD", {{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, 0},
      {"OPTIONS", {{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, 0},
      // Writes from elsewhere.
      {"DELETE",
       {{"Host", host}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"POST", {{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"POST", {{"Host", host}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"POST", {{"Host", host}, {"Origin", "http://evil.example"}}, 403},
      {"POST", {{"Host", host}, {"Origin", "null"}}, 403},
      {"POST", {{"Host", host}, {"Origin", "http://127.0.0.1:8791"}}, 403},
      {"POST", {{"Host", host}, {"Origin", "http://127.0.0.1"}}, 403},
      {"POST", {{"Host", host}, {"Origin", "file://"}}, 403},
      {"PUT", {{"Origin", "http://127.0.0.1:8790"}}, 403},  // no Host to compare with
      {"post", {{"Host", host}, {"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(guard, c), c.status) << Describe(c);
}

TEST(RequestGuard, ForeignHostsAreMisdirectedOnLoopback) {
  RequestGuard guard;
  guard.check_host = true;
  // Blanks around a name are trimmed and empty entries dropped. A name without a port admits other
  // ports too ("KIVO.lan:9000" passes); one with a port admits that port, so "proxy.example:80"
  // gets 421.
  guard.allowed_hosts = kivo::http::ParseHostList(" kivo.lan, proxy.example:8443 ,,");
  ASSERT_EQ(guard.allowed_hosts, (std::vector<std::string>{"kivo.lan", "proxy.example:8443"}));
  // Loopback names pass without being listed, and the whole name has to match, so
  // "localhost.evil.example" is refused. A missing Host passes but an empty one does not.
  const Case cases[] = {
      {"GET", {{"Host", "127.0.0.1:8790"}}, 0},
      {"GET", {{"Host", "127.1.2.3"}}, 0},
      {"GET", {{"Host", "localhost"}}, 0},
      {"GET", {{"Host", "LocalHost:8790"}}, 0},
      {"GET", {{"Host", "[::1]"}}, 0},
      {"GET", {{"Host", "[::1]:8790"}}, 0},
      {"GET", {}, 0},  // HTTP/1.0 without Host
      {"GET", {{"Host", "KIVO.lan:9000"}}, 0},
      {"GET", {{"Host", "proxy.example:8443"}}, 0},
      {"GET", {{"Host", "evil.example"}}, 421},
      {"GET", {{"Host", "evil.example:8790"}}, 421},
      {"GET", {{"Host", "proxy.example:80"}}, 421},
      {"GET", {{"Host", "128.0.0.1"}}, 421},
      {"GET", {{"Host", "localhost.evil.example"}}, 421},
      {"GET", {{"Host", "::1"}}, 421},
      {"GET", {{"Host", ""}}, 421},
      {"GET", {{"Host", "127.0.0.1:80x"}}, 421},
      {"DELETE", {{"Host", "evil.example"}}, 421},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(guard, c), c.status) << Describe(c);

  guard.check_host = false;  // listening on every interface: any name may reach it
  EXPECT_EQ(Verdict(guard, {"GET", {{"Host", "evil.example"}}, 0}), 0);
}

TEST(RequestGuard, RefusalsSayWhy) {
  RequestGuard guard;
  guard.check_host = true;
  Request req;
  req.method = "GET";
  req.headers.Add("Host", "evil.example");
  EXPECT_EQ(guard.Check(req)->body, "misdirected request\n");
  req.method = "POST";
  // Set replaces the earlier Host, so the host check passes and the refusal below can come from
  // Sec-Fetch-Site alone.
  req.headers.Set("Host", "localhost");
  req.headers.Add("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(guard.Check(req)->body, "cross-origin request refused\n");
}

TEST(RequestGuard, ListenAddressesOnLoopbackOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1:8790", true}, {"127.9.9.9:1", true},   {"localhost:8790", true},
      {"[::1]:0", true},        {":8080", false},        {"0.0.0.0:8790", false},
      {"[::]:8790", false},     {"192.0.2.1:80", false}, {"8790", false},
  };
  for (const auto& [addr, loopback] : cases) {
    EXPECT_EQ(kivo::http::ListensOnLoopbackOnly(addr), loopback) << addr;
  }
}

TEST(Sha256, KnownDigests) {
  // Writes two lower-case digits a byte, high half first: 0xba becomes "ba".
  auto hex = [](std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : kivo::Sha256(s)) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 is exactly 15625 blocks of 64 bytes, so the padding needs a block of its own.
  EXPECT_EQ(hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Pieces of any sizes, across block boundaries, give the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data(1000, '\0');
  // The pattern repeats after 251 bytes, which is no multiple of 64, so neighbouring blocks differ
  // and a swapped or repeated block changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  const auto whole = kivo::Sha256(data);
  // The steps sit around 56 and 64, where padding and block handling change. substr cuts the last
  // piece short: step 999 ends with a single byte.
  for (size_t step : {1, 7, 55, 56, 63, 64, 65, 129, 999}) {
    kivo::Sha256Hasher hasher;
    for (size_t at = 0; at < data.size(); at += step) {
      hasher.Update(std::string_view(data).substr(at, step));
    }
    EXPECT_EQ(hasher.Finish(), whole) << step;
  }
}

// One leftover byte gives two "=", two give one. The last row needs the "/" of the standard
// alphabet and bytes above 0x7f taken as unsigned.
TEST(Base64, PaddingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kivo::Base64(in), out) << in;
}
