/*
 * Turns a raw query string into decoded values and a checked asset query. Pairs are cut from the
 * front of a string view and unescaped one at a time, so that an escaped "&" or "=" stays inside
 * its name or value. The lookups share one scan that moves the caller's view forward, which lets a
 * repeated call find the next value of the same name. The asset query is built on these lookups
 * and stops at the first bad input with its reply.
 */
#include "api/params.h"

#include "api/errors.h"
#include "util/text.h"

namespace kivo::api {

namespace {

// Decodes one key or value of a query; nullopt on a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow the "%": "%4" is refused here, while "%41" gives 4 * 16 + 1 =
      // 65, the letter "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits off the first pair of a raw query, leaving the rest in raw_query.
std::string_view NextPair(std::string_view& raw_query) {
  const size_t amp = raw_query.find('&');
  std::string_view pair = raw_query.substr(0, amp);
  // The view becomes empty after the last pair, which is what ends the callers' loops.
  raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
  return pair;
}

}  // namespace

std::string WithoutParameter(std::string_view raw_query, std::string_view name) {
  std::string kept;
  while (!raw_query.empty()) {
    std::string_view pair = NextPair(raw_query);
    if (pair.empty()) continue;
    // A name with a malformed escape decodes to nullopt, which equals no name, so that pair is
    // kept as it was given.
    if (QueryUnescape(pair.substr(0, pair.find('='))) == name) continue;
    if (!kept.empty()) kept += '&';
    kept += pair;
  }
  return kept;
}

namespace {

// The value of the next pair of raw_query named name, consuming the pairs
// up to it; nullopt when none is left.
std::optional<std::string> NextValue(std::string_view& raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    std::string_view pair = NextPair(raw_query);
    // The test is on the raw pair, before decoding, so a value holding "%3B" still passes and
    // yields ";".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key || *key != name) continue;
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view{}
                                                            : pair.substr(eq + 1));
    // The scan goes on after an unreadable value: for "q=%zz&q=cat" the value of q is "cat".
    if (!value) continue;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string QueryValue(std::string_view raw_query, std::string_view name) {
  return NextValue(raw_query, name).value_or("");
}

std::vector<std::string> QueryValues(std::string_view raw_query, std::string_view name) {
  std::vector<std::string> values;
  while (auto value = NextValue(raw_query, name)) values.push_back(std::move(*value));
  return values;
}

namespace {

// The two arrays are matched by index, so a new order must go at the same place in both.
constexpr std::string_view kSortNames[] = {"newest", "oldest", "name", "size", "rating"};
constexpr db::ListOrder kSortOrders[] = {db::ListOrder::kNewest, db::ListOrder::kOldest,
                                         db::ListOrder::kName, db::ListOrder::kSize,
                                         db::ListOrder::kRating};

// The order "sort" asks for, or the 400 reply.
std::expected<db::ListOrder, http::Response> ReadSort(std::string_view raw_query) {
  const std::vector<std::string> sorts = QueryValues(raw_query, "sort");
  // Empty values count too, so "sort=&sort=size" is refused, while a lone "sort=" means newest.
  if (sorts.size() > 1) {
    return std::unexpected(
        BadRequest("sort must be given once: one of newest, oldest, name, size, rating"));
  }
  if (sorts.empty() || sorts[0].empty()) return db::ListOrder::kNewest;
  for (size_t i = 0; i < std::size(kSortNames); ++i) {
    if (sorts[0] == kSortNames[i]) return kSortOrders[i];
  }
  return std::unexpected(BadRequest("sort must be one of newest, oldest, name, size, rating"));
}

}  // namespace

std::string_view SortName(db::ListOrder order) {
  for (size_t i = 0; i < std::size(kSortOrders); ++i) {
    if (kSortOrders[i] == order) return kSortNames[i];
  }
  return "";
}

std::expected<db::AssetQuery, http::Response> ReadAssetQuery(const db::Catalogue& db,
                                                             std::string_view raw_query) {
  db::AssetQuery query{QueryValue(raw_query, "q"), QueryValue(raw_query, "category"),
                       QueryValue(raw_query, "project_id"), QueryValue(raw_query, "tag"),
                       std::nullopt};
  if (const std::string liked = QueryValue(raw_query, "liked"); !liked.empty()) {
    query.liked = ParseDecimal(liked);
    // The first test must stay first, since text that is no number leaves nothing to dereference.
    if (!query.liked || *query.liked < -1 || *query.liked > 1) {
      return std::unexpected(BadRequest("liked must be -1, 0, or 1"));
    }
  }
  // The length is that of the decoded text, so "%20" counts as one byte.
  if (query.search.size() > db.MaxSearchBytes()) {
    return std::unexpected(BadRequest("search text too long"));
  }
  auto order = ReadSort(raw_query);
  if (!order) return std::unexpected(std::move(order.error()));
  query.order = *order;
  return query;
}

}  // namespace kivo::api
