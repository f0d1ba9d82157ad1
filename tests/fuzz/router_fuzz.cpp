// Fuzz target for request paths: percent-decoding, path cleaning and
// routing. The input is a raw request path (with an optional "?query").
//
// Invariants besides "no crash, no undefined behaviour":
// - CleanUrlPath gives an absolute path with no empty, "." or ".." segment
//   (also when percent-encoded), and cleaning it again changes nothing;
// - a path the router redirects goes to its clean form, which starts with a
//   single "/" so it can never name another host;
// - a path value a handler sees never holds a NUL byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/reply.h"
#include "http/router.h"

namespace {

using kivo::http::CleanUrlPath;
using kivo::http::PercentDecode;
using kivo::http::Request;
using kivo::http::Response;
using kivo::http::Router;

[[noreturn]] void Die(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

const Router& TheRouter() {
  static const Router router = [] {
    Router r;
    for (const char* pattern : {"/healthz", "/api/assets", "/api/assets/{id}",
                                "/api/assets/{id}/file", "/api/assets/{id}/links/{targetId}",
                                "/api/assets/{id}/versions/{version}/restore", "/"}) {
      r.Handle(pattern, [](Request& req) {
        for (const auto& [name, value] : req.path_values) {
          if (value.empty() || value.find('\0') != std::string::npos) std::abort();
        }
        return kivo::http::Text(200, "ok");
      });
    }
    return r;
  }();
  return router;
}

void CheckClean(const std::string& clean, std::string_view input) {
  if (clean.empty() || clean[0] != '/') Die("clean path is not absolute", input);
  if (clean.find("//") != std::string::npos) Die("clean path has an empty segment", input);
  size_t start = 1;
  while (start < clean.size()) {
    size_t slash = clean.find('/', start);
    if (slash == std::string::npos) slash = clean.size();
    auto segment = PercentDecode(clean.substr(start, slash - start));
    if (segment && (*segment == "." || *segment == ".."))
      Die("clean path has a dot segment", input);
    start = slash + 1;
  }
  if (CleanUrlPath(clean) != clean) Die("cleaning is not idempotent", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty() || input[0] != '/') return 0;  // the server refuses these earlier
  Request req;
  req.method = "GET";
  size_t q = input.find('?');
  req.raw_path = std::string(input.substr(0, q));
  req.raw_query = q == std::string_view::npos ? "" : std::string(input.substr(q + 1));
  auto decoded = PercentDecode(req.raw_path);
  if (decoded && decoded->find('\0') != std::string::npos) Die("decoded path holds NUL", input);
  CheckClean(CleanUrlPath(req.raw_path), input);
  if (!decoded) return 0;  // the server answers 400 before routing
  req.path = *decoded;
  Response resp = TheRouter().Serve(req);
  if (resp.status == 301) {
    std::string location = resp.headers.Get("Location");
    std::string expected = CleanUrlPath(req.raw_path);
    if (location.compare(0, expected.size(), expected) != 0)
      Die("redirect is not the clean path", input);
    if (location.size() > 1 && location[1] == '/') Die("redirect names another host", input);
  }
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
const char* const kDictionary[] = {"/",    "//",     ".",        "..",      "/./", "/../",
                                   "%2e",  "%2E%2e", "%2f",      "%2F",     "%00", "%",
                                   "%zz",  "?",      "?a=b",     "{id}",    "api", "assets",
                                   "file", "links",  "versions", "restore", "\\"};
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
