// "/api/asset-index": the listing of the filters as a compact index, what a
// client needs to order, group, count, select and step through the listing
// without loading its records:
//   {"count": n,
//    "ids": the n ids in the listing's order, concatenated,
//    "categories": the distinct categories, in byte order,
//    "category": per position, the index of its category in "categories",
//    "projects": per project with a member in the listing, the positions of
//                its members, ascending}
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "db/db.h"

namespace kivo::api {

namespace {

// The length of every id; "ids" holds them back to back.
constexpr size_t kIDLength = 36;

// The parameters of GET /api/assets that read part of the listing or other
// records; the index is always of the whole listing.
constexpr std::string_view kRefusedParameters[] = {"limit", "cursor", "ids"};

// Whether writeJSON writes byte c of a string as itself: printable ASCII
// other than the quote, the backslash and the three markup characters.
bool StandsForItself(char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendNumber(std::string& out, uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void AppendString(std::string& out, const std::string& text) {
  out += http::EncodeJSON(http::Json(text));
}

// Builds the reply while the catalogue gives the index. The ids go straight
// into the reply's text behind room kept for its head (whose count is known
// only at the end); the categories and memberships wait as small numbers
// until then. So the memory it needs is about the reply's size.
//
// 1. Every id in the text is kIDLength bytes that JSON writes as themselves,
//    so position p's id is characters [36p, 36p + 36) of the decoded "ids".
// 2. category_ and each list in members_ hold positions and codes below
//    count_; a listing has fewer than 2^32 assets.
class IndexWriter : public db::AssetIndexVisitor {
 public:
  IndexWriter() : text_(kHeadRoom, ' ') {}

  Status Asset(std::string_view id, std::string_view category) override {
    if (id.size() != kIDLength || !std::ranges::all_of(id, StandsForItself)) {
      return Fail("asset index: the id at position " + std::to_string(count_) + " is not " +
                  std::to_string(kIDLength) + " plain characters");
    }
    text_ += id;
    auto code = codes_.find(category);
    if (code == codes_.end()) {
      code = codes_.emplace(std::string(category), static_cast<uint32_t>(codes_.size())).first;
    }
    category_.push_back(code->second);
    ++count_;
    return {};
  }

  Status Member(std::string_view project_id) override {
    auto members = members_.find(project_id);
    if (members == members_.end()) members = members_.emplace(project_id, Positions{}).first;
    members->second.push_back(static_cast<uint32_t>(count_ - 1));
    return {};
  }

  // The reply's JSON text and a newline, as writeJSON ends a reply.
  std::string Finish() && {
    std::string head = "{\"count\":";
    AppendNumber(head, count_);
    head += ",\"ids\":\"";
    text_.replace(0, kHeadRoom, head);
    text_ += "\",\"categories\":[";
    // codes_ iterates in byte order: the n-th is "categories"[n].
    std::vector<uint32_t> index(codes_.size());
    uint32_t rank = 0;
    for (const auto& [category, code] : codes_) {
      if (rank > 0) text_ += ',';
      AppendString(text_, category);
      index[code] = rank++;
    }
    text_ += "],\"category\":[";
    AppendList(category_, [&](uint32_t code) { return index[code]; });
    text_ += "],\"projects\":{";
    bool first = true;
    for (const auto& [project_id, positions] : members_) {
      if (!first) text_ += ',';
      first = false;
      AppendString(text_, project_id);
      text_ += ":[";
      AppendList(positions, [](uint32_t position) { return position; });
      text_ += ']';
    }
    text_ += "}}\n";
    return std::move(text_);
  }

 private:
  using Positions = std::vector<uint32_t>;
  // Room for {"count":<at most 20 digits>,"ids":"
  static constexpr size_t kHeadRoom = 9 + 20 + 8;

  template <typename Map>
  void AppendList(const Positions& list, Map map) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) text_ += ',';
      AppendNumber(text_, map(list[i]));
    }
  }

  std::string text_;  // the room for the head, then the ids so far
  size_t count_ = 0;  // the assets given so far
  std::map<std::string, uint32_t, std::less<>> codes_;     // category to its code, in order met
  Positions category_;                                     // per position, its category's code
  std::map<std::string, Positions, std::less<>> members_;  // project id to its positions
};

}  // namespace

http::Response Handler::assetIndex(http::Request& req) const {
  const std::string& query = req.raw_query;
  for (std::string_view name : kRefusedParameters) {
    if (!QueryValue(query, name).empty()) {
      return BadRequest(std::string(name) + " is not accepted by the index");
    }
  }
  auto filters = ReadAssetQuery(*DB, query);
  if (!filters) return std::move(filters.error());
  IndexWriter writer;
  if (auto read = db::ReadAssetIndex(*DB, *filters, writer); !read) {
    return ServerError(read.error());
  }
  return http::Text(200, std::move(writer).Finish(), "application/json");
}

}  // namespace kivo::api
