// Routes requests to handlers by path pattern.
//
// Patterns: "/a/b" matches that path exactly; a "{name}" segment matches
// exactly one non-empty segment, read back with Request::PathValue (percent-
// decoded); a pattern ending in "/" matches every path below it, so "/"
// catches whatever nothing else matches. When several patterns match, the
// most specific wins: segment by segment from the left, a literal beats a
// {name}, and both beat the rest of a trailing-"/" pattern. Methods are not
// part of a pattern; handlers dispatch on Request::method themselves.
//
// Before anything else, the check given to Before (if any) may answer the
// request itself. Then, before any handler runs, a path that is not in clean form (an empty
// segment from "//", a "." or ".." segment, also when percent-encoded) is
// answered 301 with its clean form, the query kept.
//
// A route may declare the most bytes its request bodies may have
// (BodyLimit): once its handler's reading of a body goes over it, the read
// fails, the session answers with the route's own refusal (RefuseBody)
// whatever the handler made of that failure, and the connection closes. A
// body whose Content-Length alone is over the limit is refused by the
// route's table before its handler reads (api/routes.cpp), with the same
// refusal.
//
// A route registered with Blocking::kNever promises that its handler neither
// waits nor does slow work (no disk, no catalogue, no body to read): the
// server may then run it on the thread that read the request. Its replies
// have a length known up front (no BodySource of kUnknownSize). The check
// given to Before must keep the same promise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace kivo::http {

// The limit of a route's request bodies, and the refusal of one over it.
struct BodyLimit {
  uint64_t bytes = 0;
  int status = 413;
  std::string message;
};

// The refusal of a body over limit: its status and message, closing the
// connection (the rest of the body is not read).
Response RefuseBody(const BodyLimit& limit);

class Router {
 public:
  enum class Blocking { kMay, kNever };

  // Answers a request at once from what is at hand (a cached reply), or
  // gives nullopt to leave it to the route's handler. Never blocks, like a
  // Blocking::kNever handler, and gives the reply the handler would give.
  using QuickPath = std::function<std::optional<Response>(Request&)>;

  // Registers handler for pattern. Patterns are registered once at start-up;
  // afterwards the router is only read and may be shared by all threads.
  void Handle(std::string_view pattern, HandlerFunc handler, Blocking blocking = Blocking::kMay);
  // Registers a handler that may block, with a quick path tried first on
  // the thread that read the request.
  void Handle(std::string_view pattern, HandlerFunc handler, QuickPath quick);
  // Declares the body limit of the route last registered.
  void LimitBody(BodyLimit limit);

  // A check run on every request before routing: a reply ends the request
  // there, nullopt lets it go on. Set once at start-up.
  using Check = std::function<std::optional<Response>(const Request&)>;
  void Before(Check check) { before_ = std::move(check); }

  // Routes req: the clean-path redirect, else the best match's handler
  // (which fills req.path_values), else 404 "404 page not found".
  Response Serve(Request& req) const;

  // Routing up to the handler, split from running it so that a caller can
  // choose where the handler runs. Exactly one of reply and handler is set:
  // the reply when no handler is needed (guard, redirect, 400, 404), else
  // the matched route's handler (req.path_values filled), to be called with
  // req; never_blocks tells that the whole request is answered without
  // blocking (always true with a reply); quick is the route's quick path,
  // if it has one; limit is the route's body limit, if it declares one.
  struct Resolution {
    std::optional<Response> reply;
    const HandlerFunc* handler = nullptr;
    bool never_blocks = true;
    const QuickPath* quick = nullptr;
    const BodyLimit* limit = nullptr;
  };
  Resolution Resolve(Request& req) const;

 private:
  struct Route {
    std::vector<std::string> segments;  // literal text or "{name}"
    bool subtree = false;               // pattern ends in "/"
    HandlerFunc handler;
    Blocking blocking = Blocking::kMay;
    QuickPath quick;  // may be empty
    std::optional<BodyLimit> limit;
  };
  std::vector<Route> routes_;
  Check before_;
};

// The clean form of an absolute path as the router sees it: "." and empty
// segments dropped, ".." removing the segment before it, a trailing "/"
// kept. Works on raw (percent-encoded) paths; "%2e" counts as ".". (Paths
// on disk are cleaned by CleanFilePath, util/path.h, another rule.)
std::string CleanUrlPath(std::string_view raw_path);

// Decodes %XX escapes. Fails on a malformed escape or an encoded NUL.
Result<std::string> PercentDecode(std::string_view text);

}  // namespace kivo::http
