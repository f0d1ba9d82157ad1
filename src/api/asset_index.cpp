// "/api/asset-index": the listing of the filters as a compact index, what a
// client needs to order, group, count, select and step through the listing
// without loading its records:
//   {"count": n,
//    "ids": the n ids in the listing's order, concatenated,
//    "categories": the distinct categories, in byte order,
//    "category": per position, the index of its category in "categories",
//    "projects": per project with a member in the listing, the positions of
//                its members, ascending}
// in the order "sort" asks for (as GET /api/assets takes it). Asked with
// "months=1" it ends with two more fields, for grouping by month of upload:
//    "months": the distinct months ("YYYY-MM") of the assets' created_at,
//              in the order they first come in the listing,
//    "month": per position, the index of its month in "months",
// the months taken at "tz" minutes east of UTC (-840 to 840; UTC when
// absent).
#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "db/catalogue.h"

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

// The widest offset from UTC of any time zone, in minutes (UTC+14:00).
constexpr int64_t kMaxOffsetMinutes = 14 * 60;

// The month ("YYYY-MM") that a catalogue timestamp (RFC 3339 in UTC with
// whole seconds and "Z", as the catalogue writes them) falls in at
// offset_minutes east of UTC; nullopt for any other text.
std::optional<std::string> MonthOf(std::string_view stamp, int64_t offset_minutes) {
  using namespace std::chrono;
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (stamp.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == 'd' ? !digit : stamp[i] != kShape[i]) return std::nullopt;
  }
  auto number = [&](size_t at, size_t n) {
    return static_cast<int>(*ParseDigits(stamp.substr(at, n)));
  };
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2), minute = number(14, 2);
  if (!date.ok() || hour > 23 || minute > 59) return std::nullopt;
  const auto local = sys_days{date} + minutes{hour * 60 + minute + offset_minutes};
  const year_month_day local_date{floor<days>(local)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(local_date.year()),
                static_cast<unsigned>(local_date.month()));
  return text;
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
// 2. category_ holds count_ codes, each below codes_.size(); with a month
//    offset, month_ holds count_ codes, each below months_.size(); each
//    list in members_ holds positions below count_, each once, ascending
//    once Finish has sorted it. A listing
//    has fewer than 2^32 assets (that would be a reply of 144 GB).
class IndexWriter : public db::AssetIndexVisitor {
 public:
  // With month_offset, the reply has "months" and "month", the months taken
  // at that many minutes east of UTC.
  explicit IndexWriter(std::optional<int64_t> month_offset)
      : pieces_(1), month_offset_(month_offset) {}  // the head's place

  Status Asset(std::string_view id, std::string_view category,
               std::string_view created_at) override {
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
    if (month_offset_) {
      if (auto s = AddMonth(created_at); !s) return s;
    }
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
    tail += '}';
    if (month_offset_) {
      tail += ",\"months\":[";
      for (size_t i = 0; i < months_.size(); ++i) {
        if (i > 0) tail += ',';
        AppendString(tail, months_[i]);
      }
      tail += "],\"month\":[";
      AppendList(tail, std::exchange(month_, {}), [](uint32_t code) { return code; });
      tail += ']';
    }
    tail += "}\n";
    return std::move(pieces_);
  }

 private:
  using Positions = std::vector<uint32_t>;
  // The ids of one piece: 16,384 of them, 576 KiB.
  static constexpr size_t kIDPieceBytes = 16384 * kIDLength;

  // Gives the next position the code of created_at's month, a new code for
  // a month not met before.
  Status AddMonth(std::string_view created_at) {
    auto month = MonthOf(created_at, *month_offset_);
    if (!month) {
      return Fail("asset index: the created_at at position " + std::to_string(count_) +
                  " is not a timestamp");
    }
    auto code = month_codes_.find(*month);
    if (code == month_codes_.end()) {
      code = month_codes_.emplace(*month, static_cast<uint32_t>(months_.size())).first;
      months_.push_back(std::move(*month));
    }
    month_.push_back(code->second);
    return {};
  }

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
  std::optional<int64_t> month_offset_;                    // with months: minutes east of UTC
  std::vector<std::string> months_;                        // in the order met
  std::map<std::string, uint32_t, std::less<>> month_codes_;  // month to its index in months_
  Positions month_;                                           // per position, its month's code
};

// Whether "months" asks for the months, and if so at which offset from
// UTC "tz" takes them; or the 400 reply for a months other than 0 or 1, or
// a tz that is no offset of a time zone (tz is checked even without
// months, so that a wrong one is never passed over).
std::expected<std::optional<int64_t>, http::Response> ReadMonths(std::string_view query) {
  std::optional<int64_t> offset = 0;
  if (const std::string tz = QueryValue(query, "tz"); !tz.empty()) {
    offset = ParseDecimal(tz);
    if (!offset || *offset < -kMaxOffsetMinutes || *offset > kMaxOffsetMinutes) {
      return std::unexpected(BadRequest("tz must be minutes east of UTC, from -840 to 840"));
    }
  }
  const std::string months = QueryValue(query, "months");
  if (months.empty() || months == "0") return std::nullopt;
  if (months != "1") return std::unexpected(BadRequest("months must be 0 or 1"));
  return offset;
}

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
  auto month_offset = ReadMonths(query);
  if (!month_offset) return std::move(month_offset.error());
  IndexWriter writer(*month_offset);
  if (auto read = DB->ReadAssetIndex(*filters, writer); !read) {
    return ServerError(read.error());
  }
  http::Response resp;
  resp.headers.Set("Content-Type", "application/json");
  resp.source = std::make_shared<PiecesSource>(std::move(writer).Finish());
  return resp;
}

}  // namespace kivo::api
