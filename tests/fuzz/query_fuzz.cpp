// Fuzz target for query parameters: reading a raw query, taking a parameter
// out of it, and making the target of a listing's next page.
//
// The input is a parameter name, a newline, then the raw query.
//
// Invariants besides "no crash, no exception, no undefined behaviour":
// - QueryValue gives the first of QueryValues, or "" when there is none;
// - WithoutParameter leaves no value of the name, keeps the other pairs as
//   given and in their order (a subsequence of the query's pairs), and
//   taking the name out again changes nothing;
// - NextPageTarget gives "/api/assets?" and a query in which "cursor" has
//   exactly the one value given, every other parameter keeps its values,
//   and no byte is one that may not stand in a URI between "<" and ">".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/page_cursor.h"
#include "api/params.h"
#include "invariant.h"

namespace {

using kivo::api::QueryValue;
using kivo::api::QueryValues;
using kivo::api::WithoutParameter;

using kivo::fuzz::Die;

std::vector<std::string_view> Pairs(std::string_view query) {
  std::vector<std::string_view> out;
  while (true) {
    size_t amp = query.find('&');
    out.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) return out;
    query.remove_prefix(amp + 1);
  }
}

bool IsSubsequence(const std::vector<std::string_view>& part,
                   const std::vector<std::string_view>& whole) {
  size_t at = 0;
  for (auto p : part) {
    while (at < whole.size() && whole[at] != p) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

bool UriSafe(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view name = input.substr(0, nl);
  std::string_view query = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  auto values = QueryValues(query, name);
  if (QueryValue(query, name) != (values.empty() ? std::string() : values.front())) {
    Die("QueryValue is not the first of QueryValues", input);
  }

  std::string without = WithoutParameter(query, name);
  if (!QueryValues(without, name).empty()) Die("a value is left after taking it out", input);
  if (!without.empty() && !IsSubsequence(Pairs(without), Pairs(query))) {
    Die("taking a parameter out changed or moved other pairs", input);
  }
  if (WithoutParameter(without, name) != without) Die("taking it out twice differs", input);

  const std::string cursor = "b2xkZXN0Cg_-";
  std::string target = kivo::api::NextPageTarget(query, cursor);
  const std::string_view prefix = "/api/assets?";
  if (target.substr(0, prefix.size()) != prefix) Die("next page is not a listing", input);
  if (!UriSafe(target)) Die("next page target holds a byte a URI may not", input);
  std::string_view next_query = std::string_view(target).substr(prefix.size());
  auto cursors = QueryValues(next_query, "cursor");
  if (cursors.size() != 1 || cursors.front() != cursor)
    Die("next page's cursor is not the one", input);
  for (std::string_view other : {"q", "tag", "category", "sort", "limit", "project_id"}) {
    if (QueryValues(next_query, other) != QueryValues(query, other)) {
      Die("next page changed another parameter", input);
    }
  }
  if (name != "cursor" && QueryValues(next_query, name) != values) {
    Die("next page changed the named parameter", input);
  }
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
// clang-format off
const char* const kDictionary[] = {"&", "=", "+", "%", "%20", "%2", "%zz", "%00", "%26", "%3D",
                                   ";", "q", "tag", "cursor", "cursor=", "limit=10", "\n", " ",
                                   "\"", "<", ">", "\xc3\xa9", "\xff", "#", "sort=name"};
// clang-format on
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
