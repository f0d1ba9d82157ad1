// Fuzz target for byte ranges: a Range header (and If-Range) against
// content in memory, through the whole of ServeContent.
//
// The input is the Range header's value, then a newline, then If-Range's
// value, then a newline, then the content (at most kMaxContent bytes).
//
// Invariants besides "no crash, no exception, no undefined behaviour":
// - the status is 200, 206 or 416, and Accept-Ranges is "bytes";
// - a 200 gives the whole content; a 416 has "Content-Range: bytes */size";
// - a 206 of one range has "Content-Range: bytes first-last/size" with
//   first <= last < size and gives exactly those bytes;
// - a 206 of several ranges is multipart/byteranges whose every part has a
//   Content-Range within the content and gives exactly its bytes, and whose
//   announced length is the length of the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/serve_content.h"
#include "invariant.h"
#include "util/text.h"

namespace {

constexpr size_t kMaxContent = 4096;
constexpr std::time_t kModified = 1700000000;  // the content's Last-Modified
constexpr const char* kETag = "\"v1\"";

using kivo::fuzz::Die;

std::string ReadAll(kivo::http::Response& resp, std::string_view input) {
  if (!resp.source) return resp.body;
  std::string out;
  char buf[512];
  for (;;) {
    auto n = resp.source->Read(buf, sizeof buf);
    if (!n) Die("reading the reply failed", input);
    if (*n == 0) break;
    out.append(buf, *n);
  }
  if (resp.source->size() != kivo::http::BodySource::kUnknownSize &&
      resp.source->size() != out.size()) {
    Die("reply shorter or longer than its announced size", input);
  }
  return out;
}

// "bytes first-last/size" read into first and last; false unless it has
// that form with first <= last < size.
bool ReadContentRange(std::string_view text, uint64_t size, uint64_t* first, uint64_t* last) {
  std::string_view prefix = "bytes ";
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  size_t dash = text.find('-'), slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  auto a = kivo::ParseDigits(text.substr(0, dash));
  auto b = kivo::ParseDigits(text.substr(dash + 1, slash - dash - 1));
  auto s = kivo::ParseDigits(text.substr(slash + 1));
  if (!a || !b || !s || *s != size || *a > *b || *b >= size) return false;
  *first = *a;
  *last = *b;
  return true;
}

void CheckParts(std::string_view body, std::string_view type, std::string_view content,
                std::string_view input) {
  std::string_view marker = "multipart/byteranges; boundary=";
  if (type.substr(0, marker.size()) != marker) Die("several ranges not multipart", input);
  std::string delimiter = "--" + std::string(type.substr(marker.size()));
  size_t parts = 0;
  size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") break;  // the closing delimiter
    size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) Die("part without a header's end", input);
    std::string_view head = body.substr(at, head_end - at);
    size_t cr = head.find("Content-Range: ");
    if (cr == std::string_view::npos) Die("part without Content-Range", input);
    std::string_view range = head.substr(cr + 15);
    range = range.substr(0, range.find("\r\n"));
    uint64_t first = 0, last = 0;
    if (!ReadContentRange(range, content.size(), &first, &last)) Die("bad part range", input);
    std::string_view bytes = body.substr(head_end + 4, last - first + 1);
    if (bytes != content.substr(first, last - first + 1)) Die("part gives other bytes", input);
    ++parts;
    at = body.find(delimiter, head_end + 4 + bytes.size());
  }
  if (parts < 2) Die("multipart reply with fewer than two parts", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  size_t nl = rest.find('\n');
  std::string range(rest.substr(0, nl));
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  nl = rest.find('\n');
  std::string if_range(rest.substr(0, nl));
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  std::string content(rest.substr(0, kMaxContent));

  kivo::http::Request req;
  req.method = "GET";
  req.target = req.raw_path = req.path = "/f.bin";
  req.headers.Add("Range", range);
  if (!if_range.empty()) req.headers.Add("If-Range", if_range);
  kivo::http::Response base;
  base.headers.Set("ETag", kETag);
  auto resp = kivo::http::ServeContent(req, "f.bin", kModified, kivo::http::MemoryContent(content),
                                       std::move(base));
  if (resp.headers.Get("Accept-Ranges") != "bytes") Die("no Accept-Ranges: bytes", input);
  std::string body = ReadAll(resp, input);
  const std::string content_range = resp.headers.Get("Content-Range");
  switch (resp.status) {
    case 200:
      if (body != content) Die("200 without the whole content", input);
      break;
    case 416:
      if (content_range != "bytes */" + std::to_string(content.size())) {
        Die("416 without bytes */size", input);
      }
      break;
    case 206:
      if (content_range.empty()) {
        CheckParts(body, resp.headers.Get("Content-Type"), content, input);
      } else {
        uint64_t first = 0, last = 0;
        if (!ReadContentRange(content_range, content.size(), &first, &last)) {
          Die("206 with a bad Content-Range", input);
        }
        if (body != std::string_view(content).substr(first, last - first + 1)) {
          Die("206 gives other bytes than its range", input);
        }
      }
      break;
    default: Die("status other than 200, 206 or 416", input);
  }
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
// clang-format off
const char* const kDictionary[] = {
    "bytes=", "0-", "-1", "0-0", ",", ", ", "-", "1-2,3-4", "=", " ", "\t", "bytes=-",
    "99999999999999999999", "18446744073709551615", "\"v1\"", "\"v2\"", "W/\"v1\"",
    "Tue, 14 Nov 2023 22:13:20 GMT", "Mon, 01 Jan 2024 00:00:00 GMT", "\n", "items=0-1"};
// clang-format on
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
