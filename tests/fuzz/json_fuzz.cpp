// Fuzz target for JSON request bodies and the JSON writer.
//
// Invariants besides "no crash, no undefined behaviour":
// - every failure message begins "invalid body: ";
// - the field accessors never crash, whatever the value's shape;
// - what the writer makes of an accepted value parses back to the same
//   value, and never holds "<", ">" or "&" (so a reply can't read as markup).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/json_body.h"
#include "http/reply.h"

namespace {

[[noreturn]] void Die(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

void CheckError(const kivo::Error& e, std::string_view input) {
  if (e.message().rfind("invalid body: ", 0) != 0) Die("failure without \"invalid body: \"", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto body = kivo::http::ParseJSONBody(input);
  if (!body) {
    CheckError(body.error(), input);
    return 0;
  }
  for (const char* field : {"name", "description", "liked", "tags", "resolved", "url"}) {
    if (auto r = body->String(field); !r) CheckError(r.error(), input);
    if (auto r = body->Int(field); !r) CheckError(r.error(), input);
    if (auto r = body->Bool(field); !r) CheckError(r.error(), input);
    if (auto r = body->Strings(field); !r) CheckError(r.error(), input);
  }
  std::string encoded = kivo::http::EncodeJSON(body->value());
  if (encoded.find_first_of("<>&") != std::string::npos) Die("markup in the encoding", input);
  auto again = kivo::http::ParseJSONBody(encoded);
  if (!again || again->value() != body->value()) Die("encoding does not read back", input);
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
const char* const kDictionary[] = {"{",         "}",
                                   "[",         "]",
                                   "\"",        ":",
                                   ",",         "null",
                                   "true",      "false",
                                   "1.5",       "-1",
                                   "1e308",     "18446744073709551616",
                                   "\\u0000",   "\\ud800",
                                   "\\u003c",   "<",
                                   "&",         "\"name\"",
                                   "\"Name\"",  "\"tags\"",
                                   "\"liked\"", "\xe2\x80\xa8",
                                   "\xff",      " "};
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
