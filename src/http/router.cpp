/*
 * Matches a request's path against registered patterns and picks the handler to answer it.
 * Registration appends routes to a list, and the quick-path overload and LimitBody then change the
 * newest entry, so call order matters. Resolve runs the check given to Before, compares the raw
 * path with its clean form, splits it before decoding, and scans the list for the most specific
 * match. It yields either a finished reply or pointers into the route list, which Serve uses to
 * run the handler.
 */
#include "http/router.h"

#include <algorithm>

#include "http/reply.h"
#include "util/text.h"

namespace kivo::http {

namespace {

// Splits "/a/b/" into {"a", "b", ""}: one entry per segment after each "/".
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  // The first byte is skipped as the leading "/" without being checked. "/" gives one empty
  // segment, "" gives none. The views point into path, which must outlive them.
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool IsWildcard(std::string_view segment) {
  // "{}" has no name, so it counts as literal text.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Whether a raw segment means "." or ".." once decoded.
int DotSegment(std::string_view raw) {
  if (raw.size() > 6) return 0;  // "%2e%2e" is the longest way to write ".."
  auto decoded = PercentDecode(raw);
  // A malformed escape is not a dot segment: CleanUrlPath keeps it, and Resolve later answers 400
  // for it.
  if (!decoded) return 0;
  if (*decoded == ".") return 1;
  if (*decoded == "..") return 2;
  return 0;
}

// Compares two matching routes: negative when a is more specific than b.
int CompareSpecificity(const std::vector<std::string>& a, bool a_subtree,
                       const std::vector<std::string>& b, bool b_subtree) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    bool aw = IsWildcard(a[i]), bw = IsWildcard(b[i]);
    // The leftmost difference decides: for "/a/b", "/a/{x}" beats "/{y}/b".
    if (aw != bw) return aw ? 1 : -1;
  }
  // Equal up to the shorter one: an exact pattern beats a subtree, and a
  // longer subtree beats a shorter one.
  if (a_subtree != b_subtree) return a_subtree ? 1 : -1;
  if (a.size() != b.size()) return a.size() > b.size() ? -1 : 1;
  return 0;
}

Response Redirect(const Request& req, std::string location) {
  if (!req.raw_query.empty()) location += "?" + req.raw_query;
  Response r;
  r.status = 301;
  r.headers.Set("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    r.headers.Set("Content-Type", "text/html; charset=utf-8");
    r.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  }
  return r;
}

}  // namespace

Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A missing digit counts as -1, so a cut-off "%4" fails like a non-hex one.
      int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Fail("invalid URL escape \"" +
                    std::string(text.substr(i, std::min<size_t>(3, text.size() - i))) + "\"");
      }
      c = static_cast<char>(hi * 16 + lo);
      // Skipping both digits keeps decoding to a single pass: "%2541" becomes "%41", not "A".
      i += 2;
    }
    if (c == '\0') return Fail("invalid NUL byte in URL");
    out.push_back(c);
  }
  return out;
}

std::string CleanUrlPath(std::string_view raw_path) {
  if (raw_path.empty() || raw_path[0] != '/') {
    return CleanUrlPath("/" + std::string(raw_path));
  }
  // Works as a stack: "/a/./b/../c/" keeps a, pushes and pops b, then pushes c, giving "/a/c/".
  std::vector<std::string_view> kept;
  auto segments = SplitSegments(raw_path);
  for (auto segment : segments) {
    if (segment.empty()) continue;
    int dots = DotSegment(segment);
    if (dots == 1) continue;
    if (dots == 2) {
      // A ".." at the root has nothing to remove and is dropped.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    // Kept in raw form, so a path that is already clean comes out byte for byte the same and
    // Resolve does not redirect it again.
    kept.push_back(segment);
  }
  std::string out;
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  // A trailing "/" (also one left by a final "." or "..") is kept, as it
  // names a directory.
  bool trailing = raw_path.back() == '/' || (!segments.empty() && DotSegment(segments.back()) != 0);
  if (out.empty() || trailing) out += '/';
  return out;
}

void Router::Handle(std::string_view pattern, HandlerFunc handler, Blocking blocking) {
  Route route;
  // "/a/" is stored as segment "a" with subtree set; "/" is stored as a subtree with no segments,
  // which matches any path.
  route.subtree = !pattern.empty() && pattern.back() == '/';
  std::string_view body = pattern;
  if (route.subtree) body.remove_suffix(1);
  if (!body.empty()) {
    for (auto segment : SplitSegments(body)) route.segments.emplace_back(segment);
  }
  route.handler = std::move(handler);
  route.blocking = blocking;
  routes_.push_back(std::move(route));
}

void Router::Handle(std::string_view pattern, HandlerFunc handler, QuickPath quick) {
  Handle(pattern, std::move(handler), Blocking::kMay);
  routes_.back().quick = std::move(quick);
}

Response RefuseBody(const BodyLimit& limit) {
  Response r = TextError(limit.status, limit.message);
  // The unread rest of the body would otherwise be taken for the next request on this connection.
  r.close = true;
  return r;
}

void Router::LimitBody(BodyLimit limit) {
  // Needs a route registered beforehand, as back() on an empty vector is undefined.
  routes_.back().limit = std::move(limit);
}

Response Router::Serve(Request& req) const {
  Resolution resolved = Resolve(req);
  if (resolved.reply) return std::move(*resolved.reply);
  return (*resolved.handler)(req);
}

Router::Resolution Router::Resolve(Request& req) const {
  auto answer = [](Response r) { return Resolution{std::move(r), nullptr, true}; };
  if (before_) {
    if (auto refusal = before_(req)) return answer(std::move(*refusal));
  }
  std::string clean = CleanUrlPath(req.raw_path);
  if (clean != req.raw_path) return answer(Redirect(req, clean));

  // Decode each segment once; a "%2F" stays inside its segment.
  std::vector<std::string> segments;
  for (auto raw : SplitSegments(req.raw_path)) {
    auto decoded = PercentDecode(raw);
    if (!decoded) {
      return answer(TextError(400, "400 Bad Request: " + decoded.error().message()));
    }
    segments.push_back(std::move(*decoded));
  }
  if (segments.size() == 1 && segments[0].empty()) segments.clear();  // "/"

  const Route* best = nullptr;
  for (const auto& route : routes_) {
    size_t n = route.segments.size();
    // A subtree needs at least its own segments, an exact pattern the same number; this also keeps
    // segments[i] below in range.
    if (route.subtree ? segments.size() < n : segments.size() != n) continue;
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
      if (IsWildcard(route.segments[i])) {
        // "/a/" splits into "a" and "", so it does not match "/a/{x}".
        ok = !segments[i].empty();
      } else {
        ok = route.segments[i] == segments[i];
      }
    }
    // A subtree pattern "/a/" covers "/a/" and below, not "/a" itself.
    if (ok && route.subtree && n > 0 && segments.size() == n) ok = false;
    if (!ok) continue;
    // The strict comparison lets the route registered first win a tie.
    if (best == nullptr ||
        CompareSpecificity(route.segments, route.subtree, best->segments, best->subtree) < 0) {
      best = &route;
    }
  }
  if (best == nullptr) return answer(TextError(404, "404 page not found"));

  req.path_values.clear();
  for (size_t i = 0; i < best->segments.size(); ++i) {
    const auto& s = best->segments[i];
    // Stores the name without braces beside the decoded segment.
    if (IsWildcard(s)) req.path_values.emplace_back(s.substr(1, s.size() - 2), segments[i]);
  }
  // These pointers refer to elements of routes_; registering another route may reallocate the
  // vector and leave them dangling.
  return Resolution{std::nullopt, &best->handler, best->blocking == Blocking::kNever,
                    best->quick ? &best->quick : nullptr, best->limit ? &*best->limit : nullptr};
}

}  // namespace kivo::http
