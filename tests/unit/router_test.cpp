/*
 * Feeds GET requests to a router and checks which handler or built-in reply they end in. Get
 * builds the request and splits its target, since the router works on the parts; handlers echo
 * their pattern and path values, so a response body shows what was matched. Serve takes a request
 * through to its response, while Resolve stops with either a finished reply or a handler still to
 * be run. Unclean paths are redirected before a handler sees them.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/reply.h"

namespace kivo::http {
namespace {

// Keeps both the raw path, with its escapes, and the decoded one. A path that cannot be decoded
// becomes an empty string here instead of failing.
Request Get(std::string target) {
  Request req;
  req.method = "GET";
  req.target = target;
  size_t q = target.find('?');
  // Without a "?" q is npos, and substr then takes the whole target.
  req.raw_path = target.substr(0, q);
  req.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
  req.path = PercentDecode(req.raw_path).value_or("");
  return req;
}

// A router whose handlers answer with their pattern and path values.
Router PatternRouter() {
  Router router;
  for (std::string pattern :
       {"/healthz", "/api/assets", "/api/assets/{id}", "/api/assets/{id}/file",
        "/api/assets/{id}/links/{targetId}", "/api/assets/{id}/versions/{version}/file",
        "/api/projects/{id}", "/"}) {
    // The pattern is captured by value: the loop variable is gone by the time a handler runs.
    router.Handle(pattern, [pattern](Request& req) {
      std::string body = pattern;
      for (const auto& [k, v] : req.path_values) body += " " + k + "=" + v;
      return Text(200, body);
    });
  }
  return router;
}

TEST(Router, MatchesTheMostSpecificPattern) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Literal segments and the number of segments decide. "/api/assets/file" has one segment after
  // assets, so "file" is an id and not the start of the longer pattern; "/api/assets/" has an
  // empty one, which {id} does not accept.
  const Case cases[] = {
      {"/healthz", 200, "/healthz"},
      {"/api/assets", 200, "/api/assets"},
      {"/api/assets?q=x", 200, "/api/assets"},
      {"/api/assets/abc", 200, "/api/assets/{id} id=abc"},
      {"/api/assets/abc/file", 200, "/api/assets/{id}/file id=abc"},
      {"/api/assets/file", 200, "/api/assets/{id} id=file"},
      {"/api/assets/a/links/b", 200, "/api/assets/{id}/links/{targetId} id=a targetId=b"},
      {"/api/assets/a/versions/3/file", 200,
       "/api/assets/{id}/versions/{version}/file id=a version=3"},
      // Path values are percent-decoded; an encoded "/" stays in its segment.
      {"/api/assets/a%20b", 200, "/api/assets/{id} id=a b"},
      {"/api/assets/a%2Fb/file", 200, "/api/assets/{id}/file id=a/b"},
      {"/api/projects/x", 200, "/api/projects/{id} id=x"},
      // Everything else falls through to "/".
      {"/", 200, "/"},
      {"/api/assets/", 200, "/"},
      {"/api/assets/a/b", 200, "/"},
      {"/healthz/", 200, "/"},
      {"/HEALTHZ", 200, "/"},
      {"/css/app.css", 200, "/"},
  };
  Router router = PatternRouter();
  for (const auto& c : cases) {
    Request req = Get(c.target);
    Response resp = router.Serve(req);
    EXPECT_EQ(resp.status, c.status) << c.target;
    EXPECT_EQ(resp.body, c.body) << c.target;
  }
}

// With no "/" pattern registered, an unmatched path gets the router's own plain text reply.
TEST(Router, WithoutCatchAllAnswers404) {
  Router router;
  router.Handle("/a", [](Request&) { return Text(200, "a"); });
  Request req = Get("/b");
  Response resp = router.Serve(req);
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, "404 page not found\n");
}

// Resolve stops before the handler, and tells whether the whole request
// gets by without blocking: only a kNever route's handler, or no handler.
TEST(Router, ResolveTellsWhetherTheRequestCanBlock) {
  Router router;
  router.Handle(
      "/healthz", [](Request&) { return Text(200, "ok"); }, Router::Blocking::kNever);
  // Registered without a Blocking argument, so it counts as a handler that may block.
  router.Handle("/api/{id}", [](Request& req) { return Text(200, req.PathValue("id")); });
  // Runs ahead of the route's handler: a returned response ends the request, nullopt lets it go
  // on. That is why "/healthz?refuse" gives 403 although "/healthz" has a handler.
  router.Before([](const Request& req) -> std::optional<Response> {
    if (req.raw_query == "refuse") return TextError(403, "refused");
    return std::nullopt;
  });
  struct Case {
    std::string target;
    int reply_status;  // 0: a handler to run
    bool never_blocks;
    std::string handler_body;
  };
  for (const auto& c : std::vector<Case>{{"/healthz", 0, true, "ok"},
                                         {"/api/7", 0, false, "7"},
                                         {"/healthz?refuse", 403, true, ""},
                                         {"/nothing", 404, true, ""},
                                         {"/api/./7", 301, true, ""}}) {
    SCOPED_TRACE(c.target);
    Request req = Get(c.target);
    auto resolved = router.Resolve(req);
    EXPECT_EQ(resolved.never_blocks, c.never_blocks);
    // Exactly one of reply and handler is set. Both checks are ASSERTs because the code below
    // dereferences whichever one the row promises.
    ASSERT_EQ(resolved.reply.has_value(), c.reply_status != 0);
    ASSERT_EQ(resolved.handler == nullptr, c.reply_status != 0);
    if (resolved.reply) {
      EXPECT_EQ(resolved.reply->status, c.reply_status);
    } else {
      // The handler gets the same request that Resolve saw, as the path values are stored in it:
      // "/api/7" answers "7" through PathValue("id").
      EXPECT_EQ((*resolved.handler)(req).body, c.handler_body);
    }
  }
}

TEST(Router, RedirectsUncleanPathsBeforeAnyHandler) {
  struct Case {
    std::string target;
    std::string location;
  };
  // Dots count even when written as %2e, ".." at the root stays at the root, and a dot segment at
  // the end leaves a trailing slash: "/api/assets/.." becomes "/api/". The query is carried over
  // to the new location.
  const Case cases[] = {
      {"//healthz", "/healthz"},
      {"/api//assets", "/api/assets"},
      {"/api/./assets", "/api/assets"},
      {"/api/x/../assets", "/api/assets"},
      {"/api/assets/..", "/api/"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/%2e%2e/healthz", "/healthz"},
      {"/a/%2E/b", "/a/b"},
      {"/css//app.css?v=2", "/css/app.css?v=2"},
      {"/a/b/.", "/a/b/"},
  };
  // The "/" handler would accept every cleaned path, so this flag shows that the redirect came
  // first.
  bool ran = false;
  Router router;
  router.Handle("/", [&](Request&) {
    ran = true;
    return Text(200, "ran");
  });
  for (const auto& c : cases) {
    Request req = Get(c.target);
    Response resp = router.Serve(req);
    EXPECT_EQ(resp.status, 301) << c.target;
    EXPECT_EQ(resp.headers.Get("Location"), c.location) << c.target;
  }
  EXPECT_FALSE(ran);
}

TEST(PercentDecode, RejectsMalformedEscapesAndNul) {
  EXPECT_EQ(PercentDecode("a%20b%2f").value(), "a b/");
  // Covers escapes that are cut short, digits that are not hexadecimal, and an encoded NUL, which
  // is refused although it is well formed.
  for (std::string bad : {"%", "%2", "%zz", "a%g0", "%00", "a%00b"}) {
    EXPECT_FALSE(PercentDecode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kivo::http
