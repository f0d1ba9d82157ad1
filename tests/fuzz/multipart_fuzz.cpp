// Fuzz target for the multipart reader and media-type parser.
//
// Input: the first line is a Content-Type value, the rest is the body. A
// Content-Type without a usable boundary still gets its body read with the
// boundary "XyZ" (the one the seeds use), so mutations of either half reach
// the reader.
//
// Besides "no crash, no undefined behaviour", every input must satisfy:
// - the outcome (parts, their names, headers and contents, the final error)
//   is the same whether the body arrives in one piece, byte by byte, or in
//   pseudo-random pieces, and whether parts are read byte by byte or in
//   large reads;
// - a file name never holds "/" or "\" and is never "." or "..";
// - parts never hold more bytes than the body, nor exceed the part limit;
// - a parsed media type and its parameter names are lower case.
//
// Built by clang with -fsanitize=fuzzer this is a libFuzzer target. Built
// otherwise (KIVO_FUZZ_STANDALONE) it has its own main:
//   multipart_fuzz <corpus-dir> [mutations]
// replays every seed in the directory and then the given number (default
// 200) of deterministic pseudo-random mutations of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/multipart.h"

namespace {

using kivo::http::MultipartReader;

std::string_view g_input;  // the input being run, for failure reports

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes):\n", what, g_input.size());
  for (unsigned char c : g_input) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Die(what);
}

uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Serves the body in pieces of `chunk` bytes, or of pseudo-random sizes from
// 1 to 300 when chunk is 0.
class PieceReader : public kivo::Reader {
 public:
  PieceReader(std::string_view data, size_t chunk, uint64_t seed)
      : data_(data), chunk_(chunk), state_(seed) {}

  kivo::Result<size_t> Read(char* buf, size_t n) override {
    size_t piece = chunk_;
    if (piece == 0) piece = 1 + (state_ = Mix(state_)) % 300;
    size_t k = std::min({n, piece, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view data_;
  size_t chunk_;
  uint64_t state_;
  size_t pos_ = 0;
};

bool IsLower(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Everything the reader reported, flattened into one string.
std::string ReadAll(std::string_view body, const std::string& boundary, size_t chunk,
                    size_t read_size, uint64_t seed) {
  PieceReader reader(body, chunk, seed);
  MultipartReader form(reader, boundary);
  std::string out;
  std::vector<char> buf(read_size);
  size_t parts = 0, content = 0;
  while (true) {
    auto part = form.NextPart();
    if (!part) return out + "error:" + part.error().message();
    if (*part == nullptr) return out + "end";
    Check(++parts <= kivo::http::kMaxFormParts, "too many parts accepted");
    std::string name = (*part)->FileName();
    Check(name.find_first_of("/\\") == std::string::npos, "file name holds a separator");
    Check(name != "." && name != "..", "file name is a dot name");
    Check(name.find('\0') == std::string::npos, "file name holds a NUL");
    out += "part:" + (*part)->FormName() + "|" + name + "|" +
           ((*part)->IsFile() ? "file" : "value") + "|";
    for (const auto& [k, v] : (*part)->headers().fields()) out += k + ":" + v + "|";
    out += "content:";
    while (true) {
      auto got = (*part)->Read(buf.data(), buf.size());
      if (!got) {
        out += "|read-error:" + got.error().message() + "|";
        break;
      }
      if (*got == 0) break;
      Check(*got <= buf.size(), "read more than asked");
      content += *got;
      Check(content <= body.size(), "more content than body");
      out.append(buf.data(), *got);
    }
    out += "\n";
  }
}

void RunOne(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  g_input = input;
  size_t nl = input.find('\n');
  std::string_view content_type = input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? "" : input.substr(nl + 1);

  if (auto media = kivo::http::ParseMediaType(content_type)) {
    Check(!media->type.empty() && IsLower(media->type), "media type not lower case");
    for (const auto& [k, v] : media->params) {
      Check(!k.empty() && IsLower(k), "parameter name not lower case");
      Check(k.find('*') == std::string::npos, "extended parameter name left in");
    }
  }
  auto boundary = kivo::http::FormBoundary(content_type);
  std::string b = boundary ? *boundary : "XyZ";

  uint64_t seed = Mix(size);
  std::string whole = ReadAll(body, b, 1 << 20, 4096, seed);
  Check(whole == ReadAll(body, b, 1, 1, seed), "outcome depends on 1-byte reads");
  Check(whole == ReadAll(body, b, 0, 3, seed), "outcome depends on read sizes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(data, size);
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {

// Pieces that matter to the format, spliced in by mutations.
// clang-format off
const char* const kDictionary[] = {
    "\r\n",    "\n",       "\r",        "--",         "--XyZ",     "\r\n--XyZ",
    "--XyZ--", "\r\n\r\n", " ",         "\t",         "\"",        "\\",
    ";",       "=",        "*",         "'",          "%",         "%00",
    "%C3%A9",  "XyZ",      "boundary=", "filename=",  "name=",     "filename*=UTF-8''",
    "filename*0*=", "=?UTF-8?B?", "=?utf-8?Q?", "?=", "Content-Disposition: form-data; ",
    "Content-Type: ", "../", "..\\", ".."};
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}

#endif  // KIVO_FUZZ_STANDALONE
