#include "http/static_files.h"

#include <map>
#include <memory>
#include <string>

#include "http/reply.h"
#include "http/serve_content.h"
#include "util/sha256.h"

namespace kivo::http {

namespace {

// The embedded tree as lookup tables, built once per handler. Paths are
// relative to the tree root without a leading or trailing "/"; the root
// directory is "".
struct Tree {
  std::map<std::string, std::shared_ptr<RandomAccessContent>, std::less<>> files;
  // directory -> its entries (name -> is a directory), sorted by name.
  std::map<std::string, std::map<std::string, bool>, std::less<>> dirs;
  // The Content-Security-Policy of every HTML reply.
  std::string page_policy;
};

// The texts of the inline scripts (no src attribute) of an HTML document,
// exactly as a browser hashes them for Content-Security-Policy.
std::vector<std::string_view> InlineScripts(std::string_view html) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    size_t open = html.find("<script", at);
    if (open == std::string_view::npos) return out;
    size_t tag_end = html.find('>', open);
    if (tag_end == std::string_view::npos) return out;
    size_t close = html.find("</script", tag_end);
    if (close == std::string_view::npos) return out;
    std::string_view tag = html.substr(open, tag_end - open);
    if (tag.find(" src=") == std::string_view::npos) {
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close;
  }
}

// Scripts of the page's own origin and its own inline scripts run, nothing
// else: no injected inline script, no other site's code, no plugins, and
// no framing by another page.
std::string PagePolicy(const std::vector<EmbeddedFile>& files) {
  std::string scripts = "'self'";
  for (const auto& f : files) {
    if (!f.path.ends_with(".html")) continue;
    for (std::string_view script : InlineScripts(f.data)) {
      auto digest = Sha256(script);
      scripts += " 'sha256-" +
                 Base64(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                         digest.size())) +
                 "'";
    }
  }
  return "script-src " + scripts + "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

std::shared_ptr<const Tree> BuildTree(const std::vector<EmbeddedFile>& files) {
  auto tree = std::make_shared<Tree>();
  tree->dirs[""];
  for (const auto& f : files) {
    std::string path(f.path);
    tree->files[path] = MemoryContent(f.data);
    std::string dir;
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
      bool is_dir = slash != std::string::npos;
      tree->dirs[dir][name] = is_dir;
      if (!is_dir) break;
      dir = path.substr(0, slash);
      start = slash + 1;
    }
  }
  tree->page_policy = PagePolicy(files);
  return tree;
}

// Percent-encodes everything but unreserved characters and "/", so the
// result is a path that no browser can read as a scheme, a host, a query or
// a fragment, and that needs no HTML escaping.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A 301 to location, which is either relative ("./", "../x") or an
// absolute path that starts with exactly one "/": never another host.
Response Redirect(const Request& req, std::string location) {
  bool clean_query = !req.raw_query.empty();
  for (unsigned char c : req.raw_query) {
    if (c < 0x20 || c == 0x7F) clean_query = false;
  }
  if (clean_query) location += "?" + req.raw_query;
  Response r;
  r.status = 301;
  r.headers.Set("Location", std::move(location));
  return r;
}

Response Listing(const std::map<std::string, bool>& entries) {
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [name, is_dir] : entries) {
    std::string shown = is_dir ? name + "/" : name;
    // "./" keeps a name with a ":" from reading as a scheme.
    body += "<a href=\"./" + EscapePath(shown) + "\">" + EscapeHTML(shown) + "</a>\n";
  }
  body += "</pre>\n";
  // The server sends no body for HEAD but still announces this one's length.
  return Text(200, std::move(body), "text/html; charset=utf-8");
}

Response ServeTree(const Tree& tree, const Request& req) {
  std::string_view path = req.path;
  if (path.ends_with("/index.html")) return Redirect(req, "./");

  // Tree paths have no leading "/"; a path that does not start with one
  // (or starts with two) matches nothing below.
  if (path.empty()) path = "/";
  if (path.front() != '/') return TextError(404, "404 page not found");
  std::string_view rel = path.substr(1);
  const bool slash = rel.ends_with('/');
  if (slash) rel.remove_suffix(1);

  if (auto f = tree.files.find(rel); f != tree.files.end() && !rel.empty()) {
    if (slash) {
      // A file named as a directory: point back at the file.
      std::string_view base = rel.substr(rel.find_last_of('/') + 1);
      return Redirect(req, "../" + EscapePath(base));
    }
    return ServeContent(req, rel, std::nullopt, f->second);
  }

  auto d = tree.dirs.find(rel);
  if (d == tree.dirs.end() || (slash && rel.empty() && path != "/")) {
    return TextError(404, "404 page not found");
  }
  if (!slash && !rel.empty()) return Redirect(req, "/" + EscapePath(rel) + "/");
  std::string index = rel.empty() ? "index.html" : std::string(rel) + "/index.html";
  if (auto f = tree.files.find(index); f != tree.files.end()) {
    return ServeContent(req, index, std::nullopt, f->second);
  }
  return Listing(d->second);
}

}  // namespace

HandlerFunc StaticHandler(const std::vector<EmbeddedFile>& files) {
  std::shared_ptr<const Tree> tree = BuildTree(files);
  return [tree](Request& req) {
    Response r = ServeTree(*tree, req);
    if (r.headers.Get("Content-Type").starts_with("text/html")) {
      r.headers.Set("X-Frame-Options", "DENY");
      r.headers.Set("Content-Security-Policy", tree->page_policy);
    }
    return r;
  };
}

}  // namespace kivo::http
