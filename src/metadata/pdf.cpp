// PDF: the page count and the first page's size, by a reader of our own.
//
// Why no library: Debian's PDF libraries (poppler, mupdf) render pages and
// bring fonts, images and colour management with them, far more than two
// numbers need and much more code for a hostile file to reach. libqpdf is
// smaller, but is still a whole library for rewriting PDFs, with crypto and
// image libraries of its own, that repairs a damaged file by scanning it at
// a cost it does not let the caller bound. This reader follows only the page
// tree.
//
// How: one pass indexes where each "N G obj" starts (the last one wins, as
// incremental updates append); /Root comes from the last trailer or
// cross-reference stream that names one; the tree is walked from /Pages
// down the first kid to the first page. Objects kept inside compressed
// object streams (/Type /ObjStm, FlateDecode) are found by inflating those
// streams, each into at most kMaxInflated bytes. When the tree cannot be
// followed, the page count is the number of "/Type /Page" dictionaries.
//
// Bounds: the index holds at most kMaxObjects entries; a parsed value has at
// most kMaxTokens tokens and kMaxPdfDepth levels of nesting; the walk at most
// kMaxPdfDepth levels.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "metadata/formats.h"
#include "metadata/scan.h"

namespace kivo::metadata {

namespace {

constexpr size_t kMaxObjects = 1'000'000;
constexpr size_t kMaxTokens = 100'000;
constexpr size_t kMaxInflated = size_t{64} << 20;        // of one object stream
constexpr size_t kMaxInflatedTotal = size_t{128} << 20;  // of all of them
constexpr size_t kMaxObjectStreams = 256;
constexpr double kMmPerPoint = 25.4 / 72;

bool IsDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}
bool IsRegular(char c) {
  return !scan::IsSpace(c) && !IsDelimiter(c) && c != '\0';
}

struct PdfValue {
  enum class Kind { kNull, kNumber, kName, kRef, kArray, kDict, kOther } kind = Kind::kNull;
  double number = 0;
  std::string name;
  uint32_t ref = 0;
  std::vector<PdfValue> items;                            // an array's
  std::vector<std::pair<std::string, PdfValue>> entries;  // a dictionary's

  const PdfValue* Get(std::string_view key) const {
    for (const auto& [k, v] : entries) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// Parses one value of PDF syntax from the front of s.
class Parser {
 public:
  explicit Parser(std::string_view s, size_t max_tokens = kMaxTokens)
      : s_(s), max_tokens_(max_tokens) {}

  std::optional<PdfValue> Parse(int depth = 0) {
    if (depth > kMaxPdfDepth || ++tokens_ > max_tokens_) return std::nullopt;
    Skip();
    if (s_.empty()) return std::nullopt;
    PdfValue v;
    const char c = s_[0];
    if (c == '/') {
      s_.remove_prefix(1);
      size_t i = 0;
      while (i < s_.size() && IsRegular(s_[i])) ++i;
      v.kind = PdfValue::Kind::kName;
      v.name = s_.substr(0, i);
      s_.remove_prefix(i);
      return v;
    }
    if (s_.starts_with("<<")) {
      s_.remove_prefix(2);
      v.kind = PdfValue::Kind::kDict;
      while (true) {
        Skip();
        if (s_.starts_with(">>")) {
          s_.remove_prefix(2);
          return v;
        }
        auto key = Parse(depth + 1);
        if (!key) return std::nullopt;
        if (key->kind != PdfValue::Kind::kName) continue;  // damaged: resynchronise on names
        auto val = Parse(depth + 1);
        if (!val) return std::nullopt;
        v.entries.emplace_back(std::move(key->name), std::move(*val));
      }
    }
    if (c == '[') {
      s_.remove_prefix(1);
      v.kind = PdfValue::Kind::kArray;
      while (true) {
        Skip();
        if (!s_.empty() && s_[0] == ']') {
          s_.remove_prefix(1);
          return v;
        }
        auto item = Parse(depth + 1);
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
      }
    }
    if (c == '(') {  // a literal string, with nesting and escapes
      int level = 0;
      size_t i = 0;
      for (; i < s_.size(); ++i) {
        if (s_[i] == '\\') {
          ++i;
        } else if (s_[i] == '(') {
          ++level;
        } else if (s_[i] == ')' && --level == 0) {
          break;
        }
      }
      if (i >= s_.size()) return std::nullopt;
      s_.remove_prefix(i + 1);
      v.kind = PdfValue::Kind::kOther;
      return v;
    }
    if (c == '<') {  // a hex string
      size_t end = s_.find('>');
      if (end == std::string_view::npos) return std::nullopt;
      s_.remove_prefix(end + 1);
      v.kind = PdfValue::Kind::kOther;
      return v;
    }
    if (c == ']' || c == ')' || c == '>' || c == '{' || c == '}') {
      s_.remove_prefix(1);
      v.kind = PdfValue::Kind::kOther;
      return v;
    }
    // A number, a reference "N G R", or a keyword.
    std::string_view t = s_;
    if (auto n = scan::Number(t); n && (t.empty() || !IsRegular(t[0]))) {
      s_ = t;
      v.kind = PdfValue::Kind::kNumber;
      v.number = *n;
      // "N G R": two non-negative integers and R.
      std::string_view r = s_;
      auto gen = scan::Integer(r);
      scan::SkipSpace(r);
      if (*n >= 0 && *n == std::floor(*n) && *n < 4294967296.0 && gen && *gen >= 0 &&
          r.starts_with("R") && (r.size() == 1 || !IsRegular(r[1]))) {
        s_ = r.substr(1);
        v.kind = PdfValue::Kind::kRef;
        v.ref = static_cast<uint32_t>(*n);
      }
      return v;
    }
    size_t i = 0;
    while (i < s_.size() && IsRegular(s_[i])) ++i;
    s_.remove_prefix(i == 0 ? 1 : i);
    v.kind = PdfValue::Kind::kOther;
    return v;
  }

  std::string_view rest() const { return s_; }

 private:
  void Skip() {
    while (!s_.empty()) {
      if (scan::IsSpace(s_[0]) || s_[0] == '\0') {
        s_.remove_prefix(1);
      } else if (s_[0] == '%') {
        scan::Line(s_);
      } else {
        break;
      }
    }
  }

  std::string_view s_;
  size_t max_tokens_;
  size_t tokens_ = 0;
};

class Document {
 public:
  explicit Document(std::string_view bytes) : bytes_(bytes) { Index(); }

  bool truncated_index() const { return truncated_; }

  // The value of object num, following a chain of references; nullopt when
  // it cannot be found.
  std::optional<PdfValue> Object(uint32_t num) {
    std::string_view body;
    auto it = offsets_.find(num);
    if (it != offsets_.end()) {
      body = bytes_.substr(it->second);
    } else if (auto in_stream = FromObjectStreams(num)) {
      body = *in_stream;
    } else {
      return std::nullopt;
    }
    Parser p(body);
    return p.Parse();
  }

  // Resolves v when it is a reference (to any depth up to kMaxPdfDepth).
  std::optional<PdfValue> Resolve(const PdfValue* v) {
    if (v == nullptr) return std::nullopt;
    PdfValue cur = *v;
    for (int i = 0; cur.kind == PdfValue::Kind::kRef; ++i) {
      if (i == kMaxPdfDepth) return std::nullopt;
      auto next = Object(cur.ref);
      if (!next) return std::nullopt;
      cur = std::move(*next);
    }
    return cur;
  }

  // The catalogue's object number: the last "/Root N G R" in the file (a
  // trailer or a cross-reference stream's dictionary, both uncompressed).
  // Only the last kMaxRootTries are tried, each as one short value.
  std::optional<uint32_t> Root() const {
    constexpr int kMaxRootTries = 64;
    int tries = 0;
    for (size_t at = bytes_.rfind("/Root"); at != std::string_view::npos && tries++ < kMaxRootTries;
         at = at == 0 ? std::string_view::npos : bytes_.rfind("/Root", at - 1)) {
      Parser p(bytes_.substr(at + 5), 4);
      auto v = p.Parse();
      if (v && v->kind == PdfValue::Kind::kRef) return v->ref;
    }
    return std::nullopt;
  }

  // The number of "/Type /Page" dictionaries in the file's plain text.
  int64_t CountPageObjects() const {
    int64_t count = 0;
    for (size_t at = bytes_.find("/Type"); at != std::string_view::npos;
         at = bytes_.find("/Type", at + 5)) {
      std::string_view rest = bytes_.substr(at + 5);
      scan::SkipSpace(rest);
      if (rest.starts_with("/Page") && (rest.size() == 5 || !IsRegular(rest[5]))) ++count;
    }
    return count;
  }

 private:
  // Records the offset after every "N G obj".
  void Index() {
    for (size_t at = bytes_.find("obj"); at != std::string_view::npos;
         at = bytes_.find("obj", at + 3)) {
      if (at + 3 < bytes_.size() && IsRegular(bytes_[at + 3])) continue;
      // Back over " G " and "N".
      size_t i = at;
      auto back_integer = [&]() -> std::optional<uint64_t> {
        while (i > 0 && scan::IsSpace(bytes_[i - 1])) --i;
        size_t end = i;
        while (i > 0 && bytes_[i - 1] >= '0' && bytes_[i - 1] <= '9' && end - i < 10) --i;
        if (i == end || (i > 0 && IsRegular(bytes_[i - 1]) &&
                         !(bytes_[i - 1] >= '0' && bytes_[i - 1] <= '9'))) {
          return std::nullopt;
        }
        uint64_t v = 0;
        for (size_t k = i; k < end; ++k) v = v * 10 + static_cast<uint64_t>(bytes_[k] - '0');
        return v;
      };
      if (at == 0 || !scan::IsSpace(bytes_[at - 1])) continue;
      auto gen = back_integer();
      if (!gen || i == 0 || !scan::IsSpace(bytes_[i - 1])) continue;
      auto num = back_integer();
      if (!num || *num > 0xffffffffULL) continue;
      if (offsets_.size() >= kMaxObjects && !offsets_.contains(static_cast<uint32_t>(*num))) {
        truncated_ = true;
        break;
      }
      offsets_[static_cast<uint32_t>(*num)] = at + 3;
    }
  }

  // The text of object num inside a compressed object stream.
  std::optional<std::string_view> FromObjectStreams(uint32_t num) {
    if (!streams_read_) ReadObjectStreams();
    auto it = in_streams_.find(num);
    if (it == in_streams_.end()) return std::nullopt;
    const auto& [stream, offset] = it->second;
    return std::string_view(inflated_[stream]).substr(offset);
  }

  void ReadObjectStreams() {
    streams_read_ = true;
    for (const auto& [num, offset] : offsets_) {
      (void)num;
      if (inflated_.size() == kMaxObjectStreams) break;
      std::string_view body = bytes_.substr(offset);
      if (body.substr(0, 256).find("/ObjStm") == std::string_view::npos) continue;
      Parser p(body);
      auto dict = p.Parse();
      if (!dict || dict->kind != PdfValue::Kind::kDict) continue;
      const PdfValue* type = dict->Get("Type");
      const PdfValue* filter = dict->Get("Filter");
      const PdfValue* n = dict->Get("N");
      const PdfValue* first = dict->Get("First");
      if (type == nullptr || type->name != "ObjStm" || n == nullptr || first == nullptr ||
          n->kind != PdfValue::Kind::kNumber || first->kind != PdfValue::Kind::kNumber) {
        continue;
      }
      if (filter != nullptr && filter->name != "FlateDecode") continue;
      std::string_view rest = p.rest();
      scan::SkipSpace(rest);
      if (!rest.starts_with("stream")) continue;
      rest.remove_prefix(6);
      if (rest.starts_with("\r")) rest.remove_prefix(1);
      if (rest.starts_with("\n")) rest.remove_prefix(1);
      const size_t end = rest.find("endstream");
      if (end == std::string_view::npos) continue;
      std::string data;
      if (filter == nullptr) {
        data = rest.substr(0, end);
      } else if (inflated_bytes_ >= kMaxInflatedTotal ||
                 !Inflate(rest.substr(0, end), data,
                          std::min(kMaxInflated, kMaxInflatedTotal - inflated_bytes_))) {
        continue;
      }
      inflated_bytes_ += data.size();
      // The header: N pairs of object number and offset from /First.
      const size_t index = inflated_.size();
      std::string_view header = data;
      const double first_at = first->number;
      if (first_at < 0 || first_at > static_cast<double>(data.size())) continue;
      for (double k = 0; k < n->number && k < 1e6; ++k) {
        auto obj = scan::Integer(header);
        auto off = scan::Integer(header);
        if (!obj || !off || *obj < 0 || *off < 0 || *obj > 0xffffffffLL) break;
        const uint64_t at = static_cast<uint64_t>(first_at) + static_cast<uint64_t>(*off);
        if (at >= data.size()) break;
        in_streams_.emplace(static_cast<uint32_t>(*obj), std::pair{index, static_cast<size_t>(at)});
      }
      inflated_.push_back(std::move(data));
    }
  }

  static bool Inflate(std::string_view in, std::string& out, size_t max) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(std::min(in.size(), size_t{0xffffffff}));
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK && out.size() < max) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // a stream cut short: keep what came
    }
    inflateEnd(&z);
    return !out.empty();
  }

  std::string_view bytes_;
  std::unordered_map<uint32_t, size_t> offsets_;
  bool truncated_ = false;
  bool streams_read_ = false;
  size_t inflated_bytes_ = 0;
  std::vector<std::string> inflated_;
  std::unordered_map<uint32_t, std::pair<size_t, size_t>> in_streams_;
};

std::optional<std::array<double, 4>> Box(const std::optional<PdfValue>& v) {
  if (!v || v->kind != PdfValue::Kind::kArray || v->items.size() != 4) return std::nullopt;
  std::array<double, 4> b;
  for (size_t i = 0; i < 4; ++i) {
    if (v->items[i].kind != PdfValue::Kind::kNumber) return std::nullopt;
    b[i] = v->items[i].number;
  }
  return b;
}

}  // namespace

Status ReadPdf(std::string_view bytes, Fields& out) {
  if (bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos) {
    return Fail("pdf: no %PDF- header");
  }
  Document doc(bytes);
  std::string problem;
  auto root_num = doc.Root();
  std::optional<PdfValue> node;
  if (root_num) {
    auto root = doc.Object(*root_num);
    if (root && root->kind == PdfValue::Kind::kDict) node = doc.Resolve(root->Get("Pages"));
  }
  if (node && node->kind == PdfValue::Kind::kDict) {
    auto count = doc.Resolve(node->Get("Count"));
    if (count && count->kind == PdfValue::Kind::kNumber && count->number >= 0 &&
        count->number < 1e9) {
      out.SetInt("pages", static_cast<int64_t>(count->number));
    }
    // Down the first kid to the first page, inheriting the box and rotation.
    std::optional<std::array<double, 4>> box;
    double rotate = 0;
    for (int depth = 0; depth < kMaxPdfDepth && node && node->kind == PdfValue::Kind::kDict;
         ++depth) {
      if (auto b = Box(doc.Resolve(node->Get("MediaBox")))) box = b;
      if (auto r = doc.Resolve(node->Get("Rotate")); r && r->kind == PdfValue::Kind::kNumber) {
        rotate = r->number;
      }
      const PdfValue* type = node->Get("Type");
      auto kids = doc.Resolve(node->Get("Kids"));
      const bool is_page = (type != nullptr && type->name == "Page") || !kids;
      if (is_page) {
        if (box) {
          double w = std::abs((*box)[2] - (*box)[0]) * kMmPerPoint;
          double h = std::abs((*box)[3] - (*box)[1]) * kMmPerPoint;
          const double quarter = std::fmod(std::abs(std::round(rotate / 90)), 4);
          if (quarter == 1 || quarter == 3) std::swap(w, h);
          out.SetReal("page_width_mm", w);
          out.SetReal("page_height_mm", h);
        }
        break;
      }
      if (kids->kind != PdfValue::Kind::kArray || kids->items.empty()) break;
      node = doc.Resolve(&kids->items[0]);
    }
  }
  if (!out.Has("pages")) {
    problem = "pdf: no page tree could be followed";
    // A first page that was found is one page, whatever the count says.
    const int64_t pages = std::max<int64_t>(doc.CountPageObjects(),
                                            out.Has("page_width_mm") ? 1 : 0);
    if (pages > 0) out.SetInt("pages", pages);
  }
  if (!out.Has("page_width_mm") && problem.empty()) problem = "pdf: the first page has no size";
  if (doc.truncated_index()) problem = "pdf: more objects than are indexed";
  if (!problem.empty()) return Fail(problem);
  return {};
}

}  // namespace kivo::metadata
