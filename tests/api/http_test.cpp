// The HTTP layer and the client tree, through a real server on loopback.
#include <gtest/gtest.h>

#include <atomic>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// One server is shared by all tests of the suite, while gtest builds a new fixture, and so a new
// client_, for each test. Whatever a test stores on the server stays there for the tests after it,
// so none may count on an empty catalogue.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new KivoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A fatal failure in SetUp keeps gtest from running the test body, so no test talks to a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->process().Log(); }
  std::string Url(const std::string& path) { return server_->url() + path; }

  // Static because the suite-level hooks run without a fixture object; null before the first test
  // and after the last.
  static KivoServer* server_;
  Client client_;
};
KivoServer* HttpTest::server_ = nullptr;

TEST_F(HttpTest, HealthAndVersionAnswerAnyMethod) {
  // These two routes ignore the method, unlike the API routes, which answer 405 to a method they
  // do not handle.
  for (std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    auto health = client_.Do(method, Url("/healthz"));
    EXPECT_EQ(health.status, 200) << method;
    EXPECT_EQ(health.body, "ok") << method;
    EXPECT_EQ(health.Header("content-type"), "text/plain; charset=utf-8") << method;
    auto version = client_.Do(method, Url("/version"));
    EXPECT_EQ(version.status, 200) << method;
    // The exact version string is expected here and again in the pipelining test, so both must
    // change with the server's version.
    EXPECT_EQ(version.body, "v0.2.3") << method;
  }
}

TEST_F(HttpTest, ClientTreeIsServedWithItsRules) {
  struct Case {
    std::string path;
    long status;
    std::string content_type;  // "" when not checked
    std::string location;      // "" when no redirect
  };
  // The redirects are expected as they stand, so the client must neither follow them nor tidy the
  // path before sending it. Cleaning comes first and alone: "/css/../index.html" goes to
  // "/index.html", which is itself redirected to "./" when asked for. Unknown API paths get the
  // same 404 as missing files.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", ""},
      {"/css/app.css", 200, "text/css; charset=utf-8", ""},
      {"/vendor/three/three.module.js", 200, "text/javascript; charset=utf-8", ""},
      {"/index.html", 301, "", "./"},
      {"/css", 301, "", "/css/"},
      {"/nothing-here", 404, "text/plain; charset=utf-8", ""},
      {"/api/unknown", 404, "text/plain; charset=utf-8", ""},
      {"/api/assets/", 404, "text/plain; charset=utf-8", ""},
      {"/api/assets/a/b", 404, "text/plain; charset=utf-8", ""},
      {"//healthz", 301, "", "/healthz"},
      {"/css/../index.html", 301, "", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = client_.Do("GET", Url(c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.content_type.empty()) {
      EXPECT_EQ(r.Header("content-type"), c.content_type) << c.path;
    }
    if (!c.location.empty()) {
      EXPECT_EQ(r.Header("location"), c.location) << c.path;
    }
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n") << c.path;
    }
    // Holds for each case, redirects and errors included.
    EXPECT_FALSE(r.HasHeader("last-modified")) << c.path;
  }
  auto page = client_.Do("GET", Url("/"));
  EXPECT_NE(page.body.find("<title>KIVO</title>"), std::string::npos);
}

TEST_F(HttpTest, ClientTreeHonoursRanges) {
  auto whole = client_.Do("GET", Url("/css/app.css"));
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("accept-ranges"), "bytes");
  auto part = client_.Do("GET", Url("/css/app.css"), "", {"Range: bytes=2-5"});
  EXPECT_EQ(part.status, 206);
  // Both ends of a byte range are inclusive, so 2-5 is four bytes starting at offset 2. The number
  // after the slash in Content-Range is the size of the whole file, not of the part.
  EXPECT_EQ(part.body, whole.body.substr(2, 4));
  EXPECT_EQ(part.Header("content-range"), "bytes 2-5/" + std::to_string(whole.body.size()));
}

TEST_F(HttpTest, ApiRoutesDispatchOnTheExactMethod) {
  struct Case {
    std::string method;
    std::string path;
  };
  // Method names are case-sensitive, so "get" is refused, and HEAD is not taken as GET on these
  // routes. No asset "x" was created: the method is judged before the asset is looked up, or the
  // answer would be 404.
  const Case cases[] = {
      {"DELETE", "/api/tags"},      {"HEAD", "/api/assets"},  {"get", "/api/assets"},
      {"OPTIONS", "/api/projects"}, {"PUT", "/api/assets/x"}, {"POST", "/api/assets/x/file"},
  };
  for (const auto& c : cases) {
    auto r = client_.Do(c.method, Url(c.path));
    EXPECT_EQ(r.status, 405) << c.method << " " << c.path;
    // A reply to HEAD carries no body, so there is no text to compare.
    if (c.method != "HEAD") {
      EXPECT_EQ(r.body, "method not allowed\n") << c.method << " " << c.path;
    }
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.method;
    EXPECT_FALSE(r.HasHeader("allow")) << c.method;
  }
}

TEST_F(HttpTest, KeepsConnectionsAlive) {
  auto first = client_.Do("GET", Url("/healthz"));
  auto second = client_.Do("GET", Url("/version"));
  // Checked first, because a connection count of zero says something about reuse only if the
  // request succeeded.
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.connects, 0);  // reused the first request's connection
}

TEST_F(HttpTest, BadRequestsGetA4xxAndTheServerGoesOn) {
  struct Case {
    std::string bytes;
    std::string status_line;
  };
  // Sent as raw bytes, since an ordinary client would not produce such requests. The X-A cases pin
  // the field limit to the byte: a value of 65534 is refused with 431, while 65533 is served. That
  // last one asks for Connection: close, as the server would otherwise keep the connection open
  // after a good reply.
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /healthz HTTP/9.9\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /healthz HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /a%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /a%00b HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 "},
      {"GET relative HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      // One field too large to hold, within the header limit: name, value.
      {"GET /healthz HTTP/1.1\r\nHost: localhost\r\nX-A: " + std::string(65534, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"GET /healthz HTTP/1.1\r\nHost: localhost\r\nX-" + std::string(65534, 'b') + ": v\r\n\r\n",
       "HTTP/1.1 431 "},
      {"GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nX-A: " +
           std::string(65533, 'a') + "\r\n\r\n",
       "HTTP/1.1 200 "},
      {"POST /healthz HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ""},
  };
  for (const auto& c : cases) {
    std::string reply = RawExchange(server_->port(), c.bytes);
    // An empty status_line leaves the reply unchecked; for the bad chunk size "zz" the test asks
    // only that the server keeps answering.
    if (!c.status_line.empty()) {
      EXPECT_EQ(reply.substr(0, c.status_line.size()), c.status_line) << c.bytes.substr(0, 60);
    }
    // Asked after every case, so a failure names the request that hurt the server. The message is
    // cut to 60 bytes because one case is over 2 MB long.
    EXPECT_EQ(client_.Do("GET", Url("/healthz")).body, "ok") << c.bytes.substr(0, 60);
  }
}

// A framing this server cannot read is refused before any handler runs,
// and the connection closes: the bytes after the header, which a front end
// may have forwarded as this request's body, never run as a request of
// their own. Every case in both orders of its fields.
TEST_F(HttpTest, UnreadableFramingGetsOneRefusalAndTheConnectionCloses) {
  // If the server ran these bytes as a request, the reply would contain a second status line,
  // which the loop below looks for.
  const std::string smuggled = "GET /api/assets?q=SMUGGLED HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string codings[] = {"xchunked",         "identity",    "chunked, identity",
                                 "chunked, chunked", "\"chunked\"", "chunked, cow"};
  std::vector<std::string> field_sets;
  // Three field sets for each of the six codings, alone and with Content-Length on either side,
  // make 18; the two added after the loop bring it to 20.
  for (const auto& coding : codings) {
    field_sets.push_back("Transfer-Encoding: " + coding + "\r\n");
    field_sets.push_back("Transfer-Encoding: " + coding + "\r\nContent-Length: 0\r\n");
    field_sets.push_back("Content-Length: 0\r\nTransfer-Encoding: " + coding + "\r\n");
  }
  // Plain "chunked" is readable by itself, so it is refused only in company with Content-Length
  // and has no case alone.
  field_sets.push_back("Transfer-Encoding: chunked\r\nContent-Length: 0\r\n");
  field_sets.push_back("Content-Length: 0\r\nTransfer-Encoding: chunked\r\n");
  for (const auto& fields : field_sets) {
    std::string reply = RawExchange(server_->port(),
                                    "POST /healthz HTTP/1.1\r\nHost: localhost\r\n" + fields +
                                        "\r\n" + smuggled);
    EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 400 ") << fields;
    // The search starts at offset 1 to step over the first status line, so any match is a second
    // response.
    EXPECT_EQ(reply.find("HTTP/1.1 ", 1), std::string::npos) << fields << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << fields << reply;
  }
  EXPECT_EQ(client_.Do("GET", Url("/healthz")).body, "ok");
}

TEST_F(HttpTest, PipelinedRequestsAreAnsweredInOrder) {
  // Both requests go out together, and only the second asks for close, so the connection ends
  // after both have been answered.
  std::string reply = RawExchange(
      server_->port(),
      "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /version HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // The blank line before each body is part of the search, so text inside a header cannot match.
  auto ok = reply.find("\r\n\r\nok");
  auto version = reply.find("\r\n\r\nv0.2.3");
  ASSERT_NE(ok, std::string::npos) << reply;
  ASSERT_NE(version, std::string::npos) << reply;
  EXPECT_LT(ok, version);
}

TEST_F(HttpTest, HeadHasHeadersButNoBody) {
  auto r = client_.Do("HEAD", Url("/css/app.css"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  // In a reply to HEAD, Content-Length gives the size a GET would return, not that of the empty
  // body.
  EXPECT_NE(r.Header("content-length"), "0");
}

TEST_F(HttpTest, ABlockedHandlerStallsNoOtherClient) {
  // Eight uploads whose bodies stop half-way keep their handlers waiting on
  // the socket; everyone else is still served at once.
  const std::string head =
      "POST /api/assets HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 100000\r\n\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\nabc";
  // Owns the connections until the test ends, so all eight uploads are still waiting while the
  // requests below run.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(stalled.back()->Send(head));
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(client_.Do("GET", Url("/healthz")).body, "ok");
  }
  EXPECT_EQ(client_.Do("GET", Url("/api/tags")).status, 200);  // the catalogue is free too
}

TEST_F(HttpTest, ManyClientsAtOnce) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread has its own Client and shares only the atomic counter. The lambda captures by
    // reference, which holds because the threads are joined before ok goes out of scope.
    threads.emplace_back([&] {
      Client c;
      for (int i = 0; i < 25; ++i) {
        if (c.Do("GET", Url("/healthz")).body == "ok") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 25 requests; a single failed or wrong reply leaves the count short.
  EXPECT_EQ(ok.load(), 200);
}

}  // namespace
}  // namespace kivo::testing
