/*
 * Checks the handler that StaticHandler builds over a list of paths and contents held in memory.
 * Most tests send a request through one helper to a shared handler over a small fixed tree and
 * read the reply with another. They cover pages, redirects, listings, ranges and the headers that
 * pages carry. The last tests build handlers of their own, over the embedded client files and over
 * a tree whose page has an inline script.
 */
#include <gtest/gtest.h>

#include "http/embedded.h"
#include "http/static_files.h"

using kivo::http::EmbeddedFile;
using kivo::http::Request;
using kivo::http::Response;

namespace {

// The root and vendor/three have an index page, while css, docs, docs/sub and js do not and can be
// listed. The names in docs hold characters that need escaping. Paths stand in byte order, and the
// listing test expects the entries of docs in that order.
const std::vector<EmbeddedFile> kTree = {
    {"css/app.css", "body{color:red}"},
    {"docs/<i>.txt", "odd"},
    {"docs/a b?.txt", "spaced"},
    {"docs/sub/x.js", "export {}"},
    {"index.html", "<!doctype html><title>home</title>"},
    {"js/app.js", "import './x.js'"},
    {"vendor/three/index.html", "three"},
};

Response Get(const std::string& path, std::string method = "GET", std::string query = "",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Built on the first call and shared by the later ones, so the tests using this helper also show
  // that one handler can answer many requests.
  static const kivo::http::HandlerFunc handler = kivo::http::StaticHandler(kTree);
  Request req;
  req.method = std::move(method);
  // Nothing is decoded here: a path such as "/docs/a b?.txt" is given as the handler should see it
  // after decoding, and the query comes separately.
  req.path = req.raw_path = path;
  req.raw_query = std::move(query);
  req.target = path + (req.raw_query.empty() ? "" : "?" + req.raw_query);
  for (auto& [k, v] : headers) req.headers.Add(k, v);
  return handler(req);
}

std::string Body(const Response& r) {
  if (!r.source) return r.body;
  // Sized from what the source announces, so the loop never asks for more than that.
  std::string out(r.source->size(), '\0');
  size_t have = 0;
  while (have < out.size()) {
    auto got = r.source->Read(out.data() + have, out.size() - have);
    // Stops at an error or an early end. Without the test for 0 a source that ends too soon would
    // keep the loop running for ever.
    if (!got || *got == 0) break;
    have += *got;
  }
  // Cuts off what was not filled, so a short body fails the comparison instead of being padded
  // with zero bytes.
  out.resize(have);
  return out;
}

}  // namespace

TEST(StaticHandler, PathsAnswerAsTheTreeSays) {
  struct Case {
    std::string path;
    std::string query;
    int status;
    std::string location;
    std::string type;
    std::string body;  // checked when not empty
  };
  // Redirects are relative where the target lies next to the request. From /index.html the
  // location ./ leads to /, with the query kept, and from /css/app.css/ the location ../app.css
  // leads to /css/app.css. A directory named without its slash gets the slash added.
  const Case cases[] = {
      {"/", "", 200, "", "text/html; charset=utf-8", "<!doctype html><title>home</title>"},
      {"", "", 200, "", "text/html; charset=utf-8", ""},
      {"/index.html", "", 301, "./", "", ""},
      {"/index.html", "v=2", 301, "./?v=2", "", ""},
      {"/vendor/three/index.html", "", 301, "./", "", ""},
      {"/vendor/three/", "", 200, "", "text/html; charset=utf-8", "three"},
      {"/vendor/three", "", 301, "/vendor/three/", "", ""},
      {"/css", "", 301, "/css/", "", ""},
      {"/docs/sub", "", 301, "/docs/sub/", "", ""},
      {"/css/app.css", "", 200, "", "text/css; charset=utf-8", "body{color:red}"},
      {"/js/app.js", "", 200, "", "text/javascript; charset=utf-8", "import './x.js'"},
      {"/css/app.css/", "", 301, "../app.css", "", ""},
      {"/docs/a b?.txt", "", 200, "", "text/plain; charset=utf-8", "spaced"},
      {"/nope", "", 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
      {"/api/assets/", "", 404, "", "", "404 page not found\n"},
      {"/api/unknown", "", 404, "", "", "404 page not found\n"},
      {"/CSS/app.css", "", 404, "", "", ""},  // names match exactly
      {"/css/app.css.map", "", 404, "", "", ""},
      {"/cs", "", 404, "", "", ""},  // a prefix of a directory is nothing
      {"//css", "", 404, "", "", ""},
      {"//", "", 404, "", "", ""},
      {"/../index.htm", "", 404, "", "", ""},
      // Never a redirect to another host, whatever the path looks like.
      {"//evil.com/index.html", "", 301, "./", "", ""},
      {"//evil.com", "", 404, "", "", ""},
  };
  for (const auto& c : cases) {
    Response r = Get(c.path, "GET", c.query);
    SCOPED_TRACE(c.path + (c.query.empty() ? "" : "?" + c.query));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.Get("Location"), c.location);
    // An empty type or body in a row means that it is not checked. An empty location is checked,
    // and means that there must be no redirect.
    if (!c.type.empty()) {
      EXPECT_EQ(r.headers.Get("Content-Type"), c.type);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(Body(r), c.body);
    }
    EXPECT_FALSE(r.headers.Has("Last-Modified"));
    // Only pages carry a policy: never the sandbox of uploaded files.
    const bool page = r.headers.Get("Content-Type").starts_with("text/html");
    EXPECT_EQ(r.headers.Has("Content-Security-Policy"), page);
    // Also holds for replies without a policy, since searching an empty string finds nothing.
    EXPECT_EQ(r.headers.Get("Content-Security-Policy").find("sandbox"), std::string::npos);
  }
}

TEST(StaticHandler, DirectoryWithoutIndexIsListed) {
  Response r = Get("/docs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8");
  // Each name is escaped twice in different ways: percent codes in the link, HTML entities in the
  // visible text. The file docs/sub/x.js appears only as its directory sub/, whose slash makes the
  // link lead straight to the listing.
  EXPECT_EQ(Body(r),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"./%3Ci%3E.txt\">&lt;i&gt;.txt</a>\n"
            "<a href=\"./a%20b%3F.txt\">a b?.txt</a>\n"
            "<a href=\"./sub/\">sub/</a>\n"
            "</pre>\n");
  EXPECT_NE(Body(Get("/css/")).find("<a href=\"./app.css\">app.css</a>"), std::string::npos);

  Response head = Get("/docs/", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, Body(r));  // the server drops it and keeps its length
}

TEST(StaticHandler, RangesAndConditionalsGoThroughServeContent) {
  Response r = Get("/css/app.css", "GET", "", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(r.status, 206);
  // The style sheet is 15 bytes long, and positions 0 to 3 are its first word.
  EXPECT_EQ(r.headers.Get("Content-Range"), "bytes 0-3/15");
  EXPECT_EQ(Body(r), "body");
  EXPECT_EQ(r.headers.Get("Accept-Ranges"), "bytes");

  Response bad = Get("/css/app.css", "GET", "", {{"Range", "bytes=99-"}});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.headers.Get("Content-Range"), "bytes */15");

  // With no modification time, If-Modified-Since never gives 304.
  Response ims = Get("/", "GET", "", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}});
  EXPECT_EQ(ims.status, 200);

  Response head = Get("/", "HEAD");
  EXPECT_EQ(head.status, 200);
  ASSERT_NE(head.source, nullptr);
  // The length of the index page, which a HEAD reply must announce although the page is not sent.
  EXPECT_EQ(head.source->size(), 34u);
}

TEST(StaticHandler, TheEmbeddedClientTreeServesItsPage) {
  auto handler = kivo::http::StaticHandler(kivo::http::EmbeddedFiles());
  Request req;
  req.method = "GET";
  // raw_path and target keep their default values here, so the reply for the root has to come from
  // path.
  req.path = "/";
  Response r = handler(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8");
}

TEST(StaticHandler, PagesMayRunOnlyTheirOwnScripts) {
  // The inline script's hash: printf '{"a":1}' | openssl dgst -sha256 -binary | base64
  const std::vector<EmbeddedFile> tree = {
      {"index.html",
       "<script type=\"importmap\">{\"a\":1}</script><script src=\"/js/x.js\"></script>"},
      {"js/x.js", "export {}"},
  };
  const auto handler = kivo::http::StaticHandler(tree);
  // The first path is the index page and the second a generated listing, as js has no index. Both
  // are expected to carry the same policy, including the hash of the script in index.html.
  for (std::string path : {"/", "/js/"}) {
    Request req;
    req.method = "GET";
    req.path = req.raw_path = req.target = path;
    Response r = handler(req);
    EXPECT_EQ(r.headers.Get("X-Frame-Options"), "DENY") << path;
    // The hash covers the exact text between the script tags, so changing one byte of it in the
    // tree above means computing the value anew. The script loaded by src needs no hash, as it
    // comes from the same host.
    EXPECT_EQ(r.headers.Get("Content-Security-Policy"),
              "script-src 'self' 'sha256-AVq9f1zFei3ZS3WQ8ErYCEJzkF7jPsXOvq5iJ2qX+GI='; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'")
        << path;
  }
  Request script;
  script.method = "GET";
  script.path = script.raw_path = script.target = "/js/x.js";
  EXPECT_FALSE(handler(script).headers.Has("Content-Security-Policy"));
}
