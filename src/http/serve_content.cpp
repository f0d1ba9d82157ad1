#include "http/serve_content.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "http/mime.h"
#include "http/reply.h"
#include "util/file_content.h"
#include "util/text.h"

namespace kivo::http {

namespace {

constexpr size_t kSniffLen = 512;

// More ranges than this in one request are not worth a multipart reply
// (each part costs a header); the Range header is then ignored.
constexpr size_t kMaxRanges = 100;

// ---------------------------------------------------------------- content

class MemContent : public RandomAccessContent {
 public:
  explicit MemContent(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override {
    if (offset >= bytes_.size()) return size_t{0};
    size_t count = std::min<uint64_t>(n, bytes_.size() - offset);
    std::memcpy(buf, bytes_.data() + offset, count);
    return count;
  }

 private:
  std::string_view bytes_;
};

// A body made of literal texts and byte ranges of one content, sent in
// order. The content is read piece by piece as the body is sent.
class SegmentSource : public BodySource {
 public:
  struct Segment {
    std::string text;    // sent as is when length == 0
    uint64_t start = 0;  // else: this range of the content
    uint64_t length = 0;
  };

  SegmentSource(std::shared_ptr<RandomAccessContent> content, std::vector<Segment> segments)
      : content_(std::move(content)), segments_(std::move(segments)) {
    for (const auto& s : segments_) size_ += s.length > 0 ? s.length : s.text.size();
  }

  uint64_t size() const override { return size_; }

  Result<size_t> Read(char* buf, size_t n) override {
    while (index_ < segments_.size()) {
      const Segment& s = segments_[index_];
      if (s.length == 0) {
        if (offset_ < s.text.size()) {
          size_t count = std::min<size_t>(n, s.text.size() - offset_);
          std::memcpy(buf, s.text.data() + offset_, count);
          offset_ += count;
          return count;
        }
      } else if (offset_ < s.length) {
        size_t want = std::min<uint64_t>(n, s.length - offset_);
        auto got = content_->ReadAt(s.start + offset_, buf, want);
        if (!got) return got;
        // The length was promised in Content-Length; a file that shrank
        // while being sent must abort the reply, not end it short.
        if (*got == 0) return Fail("read content: unexpected end of file");
        offset_ += *got;
        return got;
      }
      ++index_;
      offset_ = 0;
    }
    return size_t{0};
  }

 private:
  std::shared_ptr<RandomAccessContent> content_;
  std::vector<Segment> segments_;
  uint64_t size_ = 0;
  size_t index_ = 0;
  uint64_t offset_ = 0;
};

// ---------------------------------------------------------------- helpers

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first entity tag at the start of s (after white space) and the text
// after it, or an empty tag when s does not start with a valid one.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  s = TrimOWS(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

bool ETagStrongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}

bool ETagWeakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

enum class Cond { kNone, kTrue, kFalse };

// Whether any tag of a list header (If-Match, If-None-Match) matches etag;
// "*" matches whatever exists.
Cond MatchList(std::string_view list, std::string_view etag, bool weak) {
  for (;;) {
    list = TrimOWS(list);
    if (list.empty()) break;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return Cond::kTrue;
    auto [tag, rest] = ScanETag(list);
    if (tag.empty()) break;
    if (weak ? ETagWeakMatch(tag, etag) : ETagStrongMatch(tag, etag)) return Cond::kTrue;
    list = rest;
  }
  return Cond::kFalse;
}

bool IsGetOrHead(const Request& req) {
  return req.method == "GET" || req.method == "HEAD";
}

// The conditional headers in the order RFC 9110 section 13.2.2 evaluates
// them. Gives the status that ends the request (304 or 412), or 0 to go on.
int CheckPreconditions(const Request& req, std::string_view etag,
                       std::optional<std::time_t> modtime) {
  Cond ch = Cond::kNone;
  if (std::string im = req.headers.Get("If-Match"); !im.empty()) {
    ch = MatchList(im, etag, /*weak=*/false);
  } else if (std::string ius = req.headers.Get("If-Unmodified-Since"); !ius.empty() && modtime) {
    if (auto t = ParseHTTPDate(ius)) ch = *modtime <= *t ? Cond::kTrue : Cond::kFalse;
  }
  if (ch == Cond::kFalse) return 412;

  if (std::string inm = req.headers.Get("If-None-Match"); !inm.empty()) {
    if (MatchList(inm, etag, /*weak=*/true) == Cond::kTrue) return IsGetOrHead(req) ? 304 : 412;
  } else if (std::string ims = req.headers.Get("If-Modified-Since");
             !ims.empty() && modtime && IsGetOrHead(req)) {
    if (auto t = ParseHTTPDate(ims); t && *modtime <= *t) return 304;
  }
  return 0;
}

// Whether a Range header may be used: If-Range names the current entity
// tag (strongly) or the exact modification time.
bool IfRangeHolds(const Request& req, std::string_view etag, std::optional<std::time_t> modtime) {
  std::string ir = req.headers.Get("If-Range");
  if (ir.empty() || !IsGetOrHead(req)) return true;
  auto [tag, rest] = ScanETag(ir);
  if (!tag.empty()) return ETagStrongMatch(tag, etag);
  if (!modtime) return false;
  auto t = ParseHTTPDate(ir);
  return t && *t == *modtime;
}

struct ByteRange {
  uint64_t start;
  uint64_t length;
};

enum class RangeResult { kIgnore, kOk, kUnsatisfiable };

// Parses a Range header against content of size bytes. A header that is
// malformed, that uses another unit, or that asks for more bytes than the
// content holds (overlapping ranges of an attacker or a confused client) is
// ignored; one whose ranges all lie beyond the end is unsatisfiable.
RangeResult ParseRange(std::string_view header, uint64_t size, std::vector<ByteRange>* out) {
  out->clear();
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualFold(TrimOWS(header.substr(0, eq)), "bytes")) {
    return RangeResult::kIgnore;
  }
  // An empty representation has no byte to select; answer it whole.
  if (size == 0) return RangeResult::kIgnore;
  bool no_overlap = false;
  std::string_view list = header.substr(eq + 1);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view spec = TrimOWS(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::kIgnore;
    std::string_view first = TrimOWS(spec.substr(0, dash));
    std::string_view last = TrimOWS(spec.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      auto n = ParseDigits(last);
      if (!n) return RangeResult::kIgnore;
      if (*n == 0) {  // the last zero bytes: nothing to send
        no_overlap = true;
        continue;
      }
      uint64_t len = std::min(*n, size);
      r = {size - len, len};
    } else {
      auto s = ParseDigits(first);
      if (!s) return RangeResult::kIgnore;
      std::optional<uint64_t> e;
      if (!last.empty()) {
        e = ParseDigits(last);
        if (!e || *e < *s) return RangeResult::kIgnore;
      }
      if (*s >= size) {
        no_overlap = true;
        continue;
      }
      uint64_t end = e ? std::min(*e, size - 1) : size - 1;
      r = {*s, end - *s + 1};
    }
    out->push_back(r);
    if (out->size() > kMaxRanges) return RangeResult::kIgnore;
  }
  if (out->empty()) return no_overlap ? RangeResult::kUnsatisfiable : RangeResult::kIgnore;
  uint64_t sum = 0;
  for (const auto& r : *out) {
    sum += r.length;
    if (sum > size) return RangeResult::kIgnore;
  }
  return RangeResult::kOk;
}

std::string ContentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  out.reserve(32);
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 8; ++k) {
      out += kHex[v & 0xF];
      v >>= 4;
    }
  }
  return out;
}

Response InternalError() {
  return TextError(500, "500 Internal Server Error");
}

// ServeContent, also telling the content type that was chosen for the
// content (set or not on the reply), for callers that add headers by it.
Response Serve(const Request& req, std::string_view name, std::optional<std::time_t> modtime,
               const std::shared_ptr<RandomAccessContent>& content, Response base,
               std::string* type_out) {
  if (!content) return InternalError();
  Response r = std::move(base);
  const uint64_t size = content->size();

  // The type: the caller's, else by extension, else by the first bytes.
  std::string ctype = r.headers.Get("Content-Type");
  if (!r.headers.Has("Content-Type")) {
    ctype = std::string(TypeByExtension(ExtensionOf(name)));
    if (ctype.empty()) {
      std::array<char, kSniffLen> buf;
      size_t have = 0;
      while (have < buf.size()) {
        auto got = content->ReadAt(have, buf.data() + have, buf.size() - have);
        if (!got) return InternalError();
        if (*got == 0) break;
        have += *got;
      }
      ctype = DetectContentType(std::string_view(buf.data(), have));
    }
  }
  *type_out = ctype;

  if (modtime) r.headers.Set("Last-Modified", FormatHTTPDate(*modtime));
  r.headers.Set("Accept-Ranges", "bytes");

  const std::string etag = r.headers.Get("ETag");
  if (int status = CheckPreconditions(req, etag, modtime); status != 0) {
    r.status = status;
    r.body.clear();
    r.source.reset();
    if (status == 304) {
      r.headers.Remove("Content-Type");
      r.headers.Remove("Content-Length");
      r.headers.Remove("Content-Encoding");
      // The entity tag identifies the content better than the date.
      if (!etag.empty()) r.headers.Remove("Last-Modified");
    }
    return r;
  }

  std::vector<ByteRange> ranges;
  std::string range_header = req.headers.Get("Range");
  if (!range_header.empty() && IfRangeHolds(req, etag, modtime)) {
    switch (ParseRange(range_header, size, &ranges)) {
      case RangeResult::kIgnore: ranges.clear(); break;
      case RangeResult::kOk: break;
      case RangeResult::kUnsatisfiable: {
        Response err = TextError(416, "invalid range: failed to overlap");
        r.status = 416;
        r.headers.Set("Content-Range", "bytes */" + std::to_string(size));
        r.headers.Set("Content-Type", err.headers.Get("Content-Type"));
        r.headers.Set("X-Content-Type-Options", "nosniff");
        r.body = std::move(err.body);
        r.source.reset();
        return r;
      }
    }
  }

  // A caller that set an empty Content-Type wants none sent.
  auto set_type = [&] {
    if (ctype.empty()) {
      r.headers.Remove("Content-Type");
    } else {
      r.headers.Set("Content-Type", ctype);
    }
  };
  std::vector<SegmentSource::Segment> segments;
  if (ranges.empty()) {
    r.status = 200;
    set_type();
    segments.push_back({{}, 0, size});
  } else if (ranges.size() == 1) {
    r.status = 206;
    set_type();
    r.headers.Set("Content-Range", ContentRange(ranges[0], size));
    segments.push_back({{}, ranges[0].start, ranges[0].length});
  } else {
    r.status = 206;
    const std::string boundary = RandomBoundary();
    r.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string head = i == 0 ? "--" : "\r\n--";
      head += boundary;
      head += "\r\nContent-Range: " + ContentRange(ranges[i], size) + "\r\n";
      if (!ctype.empty()) head += "Content-Type: " + ctype + "\r\n";
      head += "\r\n";
      segments.push_back({std::move(head), 0, 0});
      segments.push_back({{}, ranges[i].start, ranges[i].length});
    }
    segments.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
  }
  // An empty file leaves a zero-length range segment, which counts as an
  // (empty) literal text and so sends nothing.
  auto source = std::make_shared<SegmentSource>(content, std::move(segments));
  r.headers.Set("Content-Length", std::to_string(source->size()));
  r.body.clear();
  // A HEAD reply keeps its source too: the server announces the source's
  // length and never reads it for HEAD.
  r.source = std::move(source);
  return r;
}

Response ServeFileImpl(const Request& req, const std::string& path, std::string* type_out,
                       Response base) {
  auto file = OpenFileContent(path);
  if (!file) return OpenFailure(file.error());
  // The epoch is what a file without a real time carries; like an unknown
  // time it gets no Last-Modified.
  std::optional<std::time_t> modtime;
  if (file->mtime != 0) modtime = file->mtime;
  return Serve(req, path, modtime, file->content, std::move(base), type_out);
}

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over a date text; every reader fails softly by setting ok_.
class DateScanner {
 public:
  explicit DateScanner(std::string_view s) : s_(s) {}
  bool ok() const { return ok_ && s_.empty(); }

  void Lit(std::string_view lit) {
    if (ok_ && s_.starts_with(lit)) {
      s_.remove_prefix(lit.size());
    } else {
      ok_ = false;
    }
  }
  int Digits(size_t n, bool space_pad = false) {
    if (!ok_ || s_.size() < n) return Bad();
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[i];
      if (space_pad && i == 0 && c == ' ' && n > 1) continue;
      if (c < '0' || c > '9') return Bad();
      v = v * 10 + (c - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  template <size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    if (!ok_) return -1;
    for (size_t i = 0; i < N; ++i) {
      if (s_.starts_with(names[i])) {
        s_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return Bad();
  }

 private:
  int Bad() {
    ok_ = false;
    return -1;
  }
  std::string_view s_;
  bool ok_ = true;
};

std::optional<std::time_t> MakeTime(int year, int mon, int day, int hour, int min, int sec) {
  if (mon < 0 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  std::time_t t = timegm(&tm);
  // timegm normalises 31 Feb into March; such a date is not a date.
  if (tm.tm_mday != day || tm.tm_mon != mon) return std::nullopt;
  return t;
}

}  // namespace

std::shared_ptr<RandomAccessContent> MemoryContent(std::string_view bytes) {
  return std::make_shared<MemContent>(bytes);
}

Response ServeContent(const Request& req, std::string_view name, std::optional<std::time_t> modtime,
                      std::shared_ptr<RandomAccessContent> content, Response base,
                      std::string* content_type) {
  std::string type;
  Response r = Serve(req, name, modtime, content, std::move(base), &type);
  if (content_type != nullptr) *content_type = std::move(type);
  return r;
}

Response OpenFailure(const Error& cause) {
  if (cause.Is(ErrorKind::kNotFound)) return TextError(404, "404 page not found");
  if (cause.sys_errno() == EACCES || cause.sys_errno() == EPERM) {
    return TextError(403, "403 Forbidden");
  }
  return InternalError();
}

Response ServeFile(const Request& req, const std::string& path, std::string* content_type,
                   Response base) {
  std::string type;
  Response r = ServeFileImpl(req, path, &type, std::move(base));
  if (content_type != nullptr) *content_type = std::move(type);
  return r;
}

std::string FormatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[static_cast<size_t>(tm.tm_wday) % 7].data(), tm.tm_mday,
                kMonths[static_cast<size_t>(tm.tm_mon) % 12].data(), tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  {
    DateScanner s(text);
    s.Name(kDays);
    s.Lit(", ");
    int day = s.Digits(2);
    s.Lit(" ");
    int mon = s.Name(kMonths);
    s.Lit(" ");
    int year = s.Digits(4);
    s.Lit(" ");
    int hour = s.Digits(2);
    s.Lit(":");
    int min = s.Digits(2);
    s.Lit(":");
    int sec = s.Digits(2);
    s.Lit(" GMT");
    if (s.ok()) return MakeTime(year, mon, day, hour, min, sec);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  {
    DateScanner s(text);
    s.Name(kLongDays);
    s.Lit(", ");
    int day = s.Digits(2);
    s.Lit("-");
    int mon = s.Name(kMonths);
    s.Lit("-");
    int yy = s.Digits(2);
    s.Lit(" ");
    int hour = s.Digits(2);
    s.Lit(":");
    int min = s.Digits(2);
    s.Lit(":");
    int sec = s.Digits(2);
    s.Lit(" GMT");
    if (s.ok()) {
      // A two-digit year more than 50 years ahead means the last century.
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      int year = (tm.tm_year + 1900) / 100 * 100 + yy;
      if (year > tm.tm_year + 1900 + 50) year -= 100;
      return MakeTime(year, mon, day, hour, min, sec);
    }
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  {
    DateScanner s(text);
    s.Name(kDays);
    s.Lit(" ");
    int mon = s.Name(kMonths);
    s.Lit(" ");
    int day = s.Digits(2, /*space_pad=*/true);
    s.Lit(" ");
    int hour = s.Digits(2);
    s.Lit(":");
    int min = s.Digits(2);
    s.Lit(":");
    int sec = s.Digits(2);
    s.Lit(" ");
    int year = s.Digits(4);
    if (s.ok()) return MakeTime(year, mon, day, hour, min, sec);
  }
  return std::nullopt;
}

}  // namespace kivo::http
