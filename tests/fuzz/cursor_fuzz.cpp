// Fuzz target for the listing's page cursors: the text a client passes
// back, and the positions the server encodes.
//
// Invariants besides "no crash, no exception, no undefined behaviour":
// - a text that decodes is exactly what encoding its position gives (one
//   text per position, so no two cursors name one place);
// - a position made of the input's bytes (created_at and id non-empty and
//   free of newlines, the order's other values anything) encodes to a text
//   of the base64url alphabet that decodes back to that position.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/page_cursor.h"
#include "invariant.h"

namespace {

using kivo::db::ListOrder;
using kivo::db::ListPosition;

using kivo::fuzz::Die;

// The next piece of in up to a NUL (which no field of the position holds
// here, so the pieces stay apart), taken off in.
std::string Take(std::string_view& in) {
  size_t end = in.find('\0');
  std::string piece(in.substr(0, end));
  in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
  return piece;
}

int64_t Number(const std::string& text) {
  int64_t v = 0;
  for (unsigned char c : text) v = static_cast<int64_t>(static_cast<uint64_t>(v) * 131 + c);
  return v;
}

// A position of the order the input's first byte picks, its texts made of
// the following pieces. Newlines are taken out of created_at and id, which
// may not hold them; an empty one gets a letter.
ListPosition PositionOf(std::string_view in) {
  ListPosition p;
  p.order = static_cast<ListOrder>(in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 5);
  if (!in.empty()) in.remove_prefix(1);
  auto line = [&] {
    std::string s = Take(in);
    std::erase(s, '\n');
    return s.empty() ? std::string("x") : s;
  };
  p.id = line();
  if (p.order != ListOrder::kName) p.created_at = line();
  if (p.order == ListOrder::kName) p.original_name = Take(in);
  if (p.order == ListOrder::kSize) p.size = Number(Take(in));
  if (p.order == ListOrder::kRating) p.liked = Number(Take(in));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto position = kivo::api::DecodeCursor(input)) {
    if (kivo::api::EncodeCursor(*position) != input) Die("decoded cursor encodes otherwise", input);
  }
  ListPosition made = PositionOf(input);
  std::string text = kivo::api::EncodeCursor(made);
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
      std::string::npos) {
    Die("cursor outside the base64url alphabet", input);
  }
  auto back = kivo::api::DecodeCursor(text);
  if (!back || !(*back == made)) Die("encoded position does not decode back", input);
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
// clang-format off
const char* const kDictionary[] = {"\n", "oldest\n", "name\n", "size\n", "rating\n",
                                   "2027-01-03T04:00:00Z", "-1", "0", "1",
                                   "9223372036854775807", "-9223372036854775808", "\0",
                                   "A", "_", "-", "=", "AA", "bmFtZQo", "b2xkZXN0Cg"};
// clang-format on
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
