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
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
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

// A reply body held as pieces of text, sent in order; each piece is freed
// once it is sent, so the memory held only shrinks while the reply goes out.
class PiecesSource : public http::BodySource {
 public:
  explicit PiecesSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    for (const std::string& piece : pieces_) size_ += piece.size();
  }

  uint64_t size() const override { return size_; }

  Result<size_t> Read(char* buf, size_t n) override {
    size_t taken = 0;
    while (taken < n && next_ < pieces_.size()) {
      std::string& piece = pieces_[next_];
      const size_t take = std::min(n - taken, piece.size() - sent_);
      std::memcpy(buf + taken, piece.data() + sent_, take);
      taken += take;
      sent_ += take;
      if (sent_ == piece.size()) {
        std::string().swap(piece);
        ++next_;
        sent_ = 0;
      }
    }
    return taken;
  }

 private:
  std::vector<std::string> pieces_;
  uint64_t size_ = 0;
  size_t next_ = 0;  // the piece being sent; those before it are freed
  size_t sent_ = 0;  // of that piece
};

// Builds the reply while the catalogue gives the index. The ids go straight
// into pieces of the reply's text, each filled to its reserved size, so no
// text is copied to grow it; the categories and memberships wait as small
// numbers until the end, when the head (which holds the count) and the rest
// are written. So the memory it needs is about the reply's size.
//
// 1. Every id in the text is kIDLength bytes that JSON writes as themselves,
//    so position p's id is characters [36p, 36p + 36) of the decoded "ids".
// 2. category_ holds count_ codes, each below codes_.size(); each list in
//    members_ holds positions below count_, each once, ascending once
//    Finish has sorted it. A listing
//    has fewer than 2^32 assets (that would be a reply of 144 GB).
class IndexWriter : public db::AssetIndexVisitor {
 public:
  IndexWriter() : pieces_(1) {}  // the head's place

  Status Asset(std::string_view id, std::string_view category) override {
    if (id.size() != kIDLength || !std::ranges::all_of(id, StandsForItself)) {
      return Fail("asset index: the id at position " + std::to_string(count_) + " is not " +
                  std::to_string(kIDLength) + " plain characters");
    }
    if (pieces_.back().size() + kIDLength > kIDPieceBytes || pieces_.size() == 1) {
      pieces_.emplace_back().reserve(kIDPieceBytes);
    }
    pieces_.back() += id;
    auto code = codes_.find(category);
    if (code == codes_.end()) {
      code = codes_.emplace(std::string(category), static_cast<uint32_t>(codes_.size())).first;
    }
    category_.push_back(code->second);
    ++count_;
    return {};
  }

  Status Member(size_t position, std::string_view project_id) override {
    assert(position < count_);
    auto members = members_.find(project_id);
    if (members == members_.end()) members = members_.emplace(project_id, Positions{}).first;
    members->second.push_back(static_cast<uint32_t>(position));
    return {};
  }

  // The reply's JSON text and a newline (as writeJSON ends a reply), in
  // pieces. Frees the numbers as it writes them.
  std::vector<std::string> Finish() && {
    std::string& head = pieces_.front();
    head = "{\"count\":";
    AppendNumber(head, count_);
    head += ",\"ids\":\"";
    std::string& tail = pieces_.emplace_back("\",\"categories\":[");
    // codes_ iterates in byte order: the n-th is "categories"[n].
    std::vector<uint32_t> index(codes_.size());
    uint32_t rank = 0;
    for (const auto& [category, code] : codes_) {
      if (rank > 0) tail += ',';
      AppendString(tail, category);
      index[code] = rank++;
    }
    tail += "],\"category\":[";
    AppendList(tail, std::exchange(category_, {}), [&](uint32_t code) { return index[code]; });
    tail += "],\"projects\":{";
    bool first = true;
    for (auto& [project_id, positions] : members_) {
      if (!first) tail += ',';
      first = false;
      AppendString(tail, project_id);
      tail += ":[";
      std::ranges::sort(positions);  // memberships come in no set order
      AppendList(tail, std::exchange(positions, {}), [](uint32_t position) { return position; });
      tail += ']';
    }
    tail += "}}\n";
    return std::move(pieces_);
  }

 private:
  using Positions = std::vector<uint32_t>;
  // The ids of one piece: 16,384 of them, 576 KiB.
  static constexpr size_t kIDPieceBytes = 16384 * kIDLength;

  template <typename Map>
  static void AppendList(std::string& out, const Positions& list, Map map) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      AppendNumber(out, map(list[i]));
    }
  }

  std::vector<std::string> pieces_;                        // the head's place, then the ids so far
  size_t count_ = 0;                                       // the assets given so far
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
  http::Response resp;
  resp.headers.Set("Content-Type", "application/json");
  resp.source = std::make_shared<PiecesSource>(std::move(writer).Finish());
  return resp;
}

}  // namespace kivo::api
