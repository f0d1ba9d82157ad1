/*
 * Splits a multipart/form-data body into parts while it streams through one fixed buffer.
 * FormBoundary takes the boundary from the Content-Type, and MultipartReader::NextPart finds the
 * next delimiter, parses the headers behind it and hands out the reader's single part object. That
 * part's Read, Lend and ReadValue pull content back through LendContent, which stops at the
 * following delimiter. NextPart skips content left unread and overwrites the part, so whatever is
 * needed from one part must be taken before asking for the next. The first failure in the reader
 * is kept and returned by later calls. The helpers at the top parse header values and decode the
 * encodings used for file names.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "util/text.h"

namespace kivo::http {

namespace {

// RFC 2046 limits a boundary to 70 characters.
constexpr size_t kMaxBoundaryBytes = 70;

// The separators of RFC 2045: they end a token and are the characters that a backslash can escape
// inside a quoted string.
bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

// Takes visible ASCII without the separators. The characters *, ' and % pass, which lets extended
// parameters such as filename*=utf-8''a%20b be read as plain tokens.
bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Narrower than IsSpace: within header and boundary lines a CR or LF has a meaning of its own and
// must not be skipped as padding.
bool IsLwsp(char c) {
  return c == ' ' || c == '\t';
}

// Control characters other than tab: never allowed in a header value, nor in
// a decoded parameter value (a NUL would cut a file name short).
bool IsCtl(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

bool HasCtl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), IsCtl);
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gives an empty token and leaves v alone when v starts with some other character; callers take
// that as a syntax error. The token is a view into the same text as v.
std::string_view ConsumeToken(std::string_view& v) {
  size_t i = 0;
  while (i < v.size() && IsTokenChar(v[i])) ++i;
  std::string_view token = v.substr(0, i);
  v.remove_prefix(i);
  return token;
}

// A token or a quoted string at the start of v; v keeps what follows.
std::optional<std::string> ConsumeValue(std::string_view& v) {
  if (v.empty()) return std::nullopt;
  if (v.front() != '"') {
    std::string_view token = ConsumeToken(v);
    // A bare value needs at least one character; an empty value has to be written as "".
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return out;
    }
    // Old browsers send full Windows paths with their backslashes
    // unescaped ("C:\dir\a.png"); no conforming sender escapes a plain
    // character, so a backslash before one is taken literally.
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      out += v[++i];
      continue;
    }
    // A raw line break inside the quotes makes the value malformed.
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;  // no closing quote
}

// ";" name "=" value at the start of v; v keeps what follows on success.
std::optional<std::pair<std::string, std::string>> ConsumeParam(std::string_view& v) {
  // All parsing happens on this copy, so a failure leaves v untouched. ParseMediaType depends on
  // that to recognise a lone trailing ";".
  std::string_view rest = TrimLeft(v);
  if (rest.empty() || rest.front() != ';') return std::nullopt;
  rest = TrimLeft(rest.substr(1));
  std::string_view name = ConsumeToken(rest);
  if (name.empty()) return std::nullopt;
  rest = TrimLeft(rest);
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = TrimLeft(rest.substr(1));
  std::optional<std::string> value = ConsumeValue(rest);
  if (!value) return std::nullopt;
  v = rest;
  // Names are lowered for lookup, so "FileName" is found as "filename"; values keep their case.
  return std::make_pair(Lower(name), std::move(*value));
}

// Accepts a single token or type/subtype with nothing behind it: "form-data" and "text/plain"
// pass, "text/" and "text/plain x" fail.
Status CheckType(std::string_view type) {
  std::string_view rest = type;
  if (ConsumeToken(rest).empty()) return Fail("no media type");
  if (rest.empty()) return {};  // a disposition ("form-data") has no subtype
  if (rest.front() != '/') return Fail("expected slash after first token");
  rest.remove_prefix(1);
  if (ConsumeToken(rest).empty()) return Fail("expected token after slash");
  if (!rest.empty()) return Fail("unexpected content after media subtype");
  return {};
}

// Turns "a%2Fb" into "a/b". An incomplete or non-hex escape rejects the whole string instead of
// passing through as text.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside s: in "%41" i is 0 and the last index read is 2, while "%4"
    // stops here.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// An RFC 2231 extended value: charset'language'percent-encoded. Only UTF-8
// and US-ASCII are understood; anything else is left undecoded.
std::optional<std::string> DecodeExtendedValue(std::string_view v) {
  // The first two apostrophes are the separators and any later one belongs to the value. In
  // utf-8'en'%c3%a9 the language "en" is skipped and the result is the two bytes of "é".
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = Lower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return PercentDecode(v.substr(q2 + 1));
}

// Collects 6 bits per character in acc and emits a byte as soon as 8 are there. For "TWE=", T and
// W give 12 bits, of which the top 8 are 77 ("M") and 4 stay; E makes 10, giving 97 ("a"), and the
// last 2 bits are dropped.
std::optional<std::string> DecodeBase64(std::string_view s) {
  std::string out;
  unsigned int acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] != '='; ++i) {
    char c = s[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Older bits remain above the wanted byte in acc, so the mask cuts them off; acc is
      // unsigned, so shifting them out at the top is well defined.
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Once padding has begun, nothing but "=" may follow. Missing padding is accepted.
  for (; i < s.size(); ++i) {
    if (s[i] != '=') return std::nullopt;
  }
  return out;
}

// The Q encoding writes a space as "_" and other bytes as "=" with two hex digits: "a_=41" becomes
// "a A". A cut or non-hex escape rejects the word.
std::optional<std::string> DecodeQ(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      out += ' ';
    } else if (s[i] == '=') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A value made only of RFC 2047 encoded words ("=?UTF-8?B?...?=", separated
// by white space, which is dropped), decoded to UTF-8; nullopt when the
// value is anything else or uses an unknown charset.
std::optional<std::string> DecodeEncodedWords(std::string_view s) {
  s = Trim(s);
  if (!s.starts_with("=?")) return std::nullopt;
  std::string out;
  while (!s.empty()) {
    if (!s.starts_with("=?")) return std::nullopt;
    size_t q1 = s.find('?', 2);
    // The encoding is a single letter between two question marks, so the third one must stand at
    // q1 + 2.
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') {
      return std::nullopt;
    }
    // The search starts behind the third "?". In "=?utf-8?Q?=41?=" that "?" and the "=" of "=41"
    // would otherwise be taken for the end of the word.
    size_t end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos) return std::nullopt;
    std::string charset = Lower(s.substr(2, q1 - 2));
    // Without a "*", find gives npos and substr keeps the whole charset name.
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language
    char encoding = s[q1 + 1];
    std::string_view text = s.substr(q1 + 3, end - q1 - 3);
    std::optional<std::string> raw;
    if (encoding == 'B' || encoding == 'b') raw = DecodeBase64(text);
    else if (encoding == 'Q' || encoding == 'q') raw = DecodeQ(text);
    // An encoding letter other than B or Q leaves raw empty, so it is rejected here together with
    // undecodable text.
    if (!raw) return std::nullopt;
    if (charset == "utf-8" || charset == "us-ascii") {
      out += *raw;
    } else if (charset == "iso-8859-1") {
      // Latin-1 code points equal their byte values, so each byte from 0x80 up becomes two UTF-8
      // bytes: 0xe9 gives 0xc3 0xa9.
      for (char c : *raw) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
          out += c;
        } else {
          out += static_cast<char>(0xc0 | (u >> 6));
          out += static_cast<char>(0x80 | (u & 0x3f));
        }
      }
    } else {
      return std::nullopt;
    }
    s = TrimLeft(s.substr(end + 2));
  }
  return out;
}

// Rejects the empty name and any space before the colon, as in "Name : x", because a space is no
// token character.
bool IsHeaderName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

std::string_view TrimLwsp(std::string_view s) {
  while (!s.empty() && IsLwsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsLwsp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string MediaType::Param(std::string_view name) const {
  // Keys were stored in lower case, so name must be given in lower case too. A missing parameter
  // and an empty one look the same.
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Reads the type, then its parameters in one pass, and resolves extended and split parameters
// afterwards, because their pieces may arrive in any order. A decoded extended value replaces a
// plain one of the same name.
Result<MediaType> ParseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  MediaType out;
  // With no ";" semi is npos and substr takes the whole value.
  out.type = Lower(Trim(value.substr(0, semi)));
  if (auto st = CheckType(out.type); !st) return Fail(st.error());

  // Extended parameters ("name*", "name*0", "name*1*") gathered by base name
  // and decoded once every parameter has been read.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> extended;
  // rest keeps the ";" because ConsumeParam expects one in front of every parameter.
  std::string_view rest = semi == std::string_view::npos ? "" : value.substr(semi);
  while (true) {
    rest = TrimLeft(rest);
    if (rest.empty()) break;
    auto param = ConsumeParam(rest);
    if (!param) {
      if (Trim(rest) == ";") break;  // a trailing ";" is harmless
      return Fail("invalid media parameter");
    }
    auto& [name, val] = *param;
    auto* target = &out.params;
    if (size_t star = name.find('*'); star != std::string::npos) {
      // Pieces are filed under the text before the "*" but keep their full name as key:
      // "filename*0" goes under "filename".
      target = &extended[name.substr(0, star)];
    }
    // Tested against the full name, so "filename" may stand beside "filename*", but neither may
    // appear twice.
    if (target->contains(name)) return Fail("duplicate parameter name");
    target->emplace(std::move(name), std::move(val));
  }

  for (const auto& [base, pieces] : extended) {
    if (base.empty()) continue;  // "*0*=x" names nothing
    // The unnumbered form "name*" takes precedence, and numbered pieces of the same name are then
    // ignored. If it can't be decoded or holds control characters, a plain "name" parameter stays
    // in force.
    if (auto it = pieces.find(base + "*"); it != pieces.end()) {
      auto decoded = DecodeExtendedValue(it->second);
      if (decoded && !HasCtl(*decoded)) out.params[base] = std::move(*decoded);
      continue;
    }
    std::string joined;
    bool valid = false;
    // Pieces are joined by number, whatever order they came in: name*1=cd; name*0=ab gives "abcd".
    // The first missing number ends the value, so name*2 without name*1 is ignored.
    for (size_t n = 0;; ++n) {
      std::string plain = base + "*" + std::to_string(n);
      if (auto it = pieces.find(plain); it != pieces.end()) {
        valid = true;
        joined += it->second;
        continue;
      }
      auto it = pieces.find(plain + "*");
      if (it == pieces.end()) break;
      valid = true;
      // Only the first piece names the charset; later ones are just
      // percent-encoded.
      auto decoded = n == 0 ? DecodeExtendedValue(it->second) : PercentDecode(it->second);
      if (decoded) joined += *decoded;
    }
    // valid separates a present but empty value from having no piece 0 at all, in which case no
    // parameter is set. Control characters are checked after joining, since percent-decoding can
    // produce them.
    if (valid && !HasCtl(joined)) out.params[base] = std::move(joined);
  }
  return out;
}

Result<std::string> FormBoundary(std::string_view content_type) {
  auto media = ParseMediaType(content_type);
  // ParseMediaType has lowered the type, so the comparison needs no case folding; the boundary
  // itself keeps its case.
  if (!media || media->type != "multipart/form-data") {
    return Fail("request Content-Type isn't multipart/form-data");
  }
  std::string boundary = media->Param("boundary");
  if (boundary.empty()) return Fail("no multipart boundary param in Content-Type");
  if (boundary.size() > kMaxBoundaryBytes) return Fail("invalid multipart boundary");
  return boundary;
}

// Keeps what follows the last slash or backslash, whichever system the sender runs: "C:\dir\a.png"
// gives "a.png". A name ending in a separator gives "".
std::string BaseFileName(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // These two would name a directory rather than a file.
  if (name == "." || name == "..") return "";
  return std::string(name);
}

// ---- MultipartPart ----

std::string MultipartPart::FormName() const {
  // A part of another disposition, or with one that couldn't be parsed, has no form name.
  if (disposition_.type != "form-data") return "";
  return disposition_.Param("name");
}

std::string MultipartPart::FileName() const {
  std::string raw = disposition_.Param("filename");
  if (raw.empty()) return "";
  // Decoding comes before the path is cut: Base64 text may itself contain "/", and the decoded
  // name may contain separators that must be cut off as well.
  auto decoded = DecodeEncodedWords(raw);
  if (decoded && !HasCtl(*decoded)) return BaseFileName(*decoded);
  return BaseFileName(raw);
}

bool MultipartPart::IsFile() const {
  // Looks at the raw parameter, so a part with filename="dir/" counts as a file although FileName
  // gives "".
  return !disposition_.Param("filename").empty();
}

Result<size_t> MultipartPart::Read(char* buf, size_t n) {
  // The view holds at most n bytes, so the copy fits buf. It may be shorter than n before the end
  // of the part; only 0 marks the end.
  auto lent = reader_->LendContent(n);
  if (!lent) return std::unexpected<Error>(std::move(lent).error());
  if (lent->empty()) return 0;  // an empty view may have no data pointer
  std::memcpy(buf, lent->data(), lent->size());
  return lent->size();
}

Result<std::string_view> MultipartPart::Lend(size_t max) {
  // The view points into the reader's buffer, whose bytes the next read can move or overwrite; use
  // it before touching the reader or its part again.
  return reader_->LendContent(max);
}

Result<std::string> MultipartPart::ReadValue(size_t max_bytes) {
  std::string out;
  char chunk[4096];
  while (true) {
    auto got = Read(chunk, sizeof chunk);
    if (!got) return Fail(got.error());
    if (*got == 0) return out;
    // out never exceeds max_bytes, so the subtraction can't wrap. A value of exactly max_bytes
    // passes; on failure the rest of it stays unread and NextPart skips it.
    if (*got > max_bytes - out.size()) return Fail("form value too large");
    out.append(chunk, *got);
  }
}

// ---- MultipartReader ----
//
// Invariants:
// 1. buf_[start_, end_) holds body bytes not yet consumed; everything before
//    start_ was consumed and is never looked at again (prev_newline_
//    remembers the one fact about it that the preamble scan needs).
// 2. In kContent, content_avail_ bytes at start_ are known to be content of
//    the current part; if at_delimiter_, a delimiter of delimiter_len_ bytes
//    follows them in the buffer.
// 3. Whenever Fill is called, the unconsumed bytes are few (a partial
//    delimiter, one header line of at most kMaxPartHeaderBytes, or a boundary
//    line's transport padding), so memory stays at kBufferSize.

MultipartReader::MultipartReader(kivo::Reader& body, std::string boundary)
    : body_(body),
      boundary_(std::move(boundary)),
      dash_boundary_("--" + boundary_),
      buf_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      state_(State::kPreamble),
      part_(this) {
  // A constructor can't return a Status, so the error is stored and the first NextPart reports it.
  if (boundary_.empty() || boundary_.size() > kMaxBoundaryBytes) {
    state_ = State::kFailed;
    error_ = Error("invalid multipart boundary");
  }
}

// Puts the reader in its final state and keeps a copy of the error for later calls. The return
// value converts to Status and to any Result, so callers can return it directly.
std::unexpected<Error> MultipartReader::Failure(Error error) {
  state_ = State::kFailed;
  error_ = error;
  return std::unexpected<Error>(std::move(error));
}

void MultipartReader::Discard(size_t n) {
  // prev_newline_ must survive an empty discard: it still describes the byte before start_, which
  // may no longer be in the buffer.
  if (n == 0) return;
  start_ += n;
  prev_newline_ = buf_[start_ - 1] == '\n';
}

Status MultipartReader::Fill() {
  // Success without new bytes: callers must test eof_ before asking for more, or their loops would
  // never end.
  if (eof_) return {};
  // Makes room at the back of the buffer. An empty buffer simply restarts at 0; otherwise the
  // unread bytes move to the front only when less than a quarter is free, so that small refills
  // don't each pay for a move.
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (start_ > 0 && kBufferSize - end_ < kBufferSize / 4) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // A full buffer leaves no room, and a read of no bytes would pass for the end of the body.
  if (end_ == kBufferSize) {
    if (start_ == 0) return Failure(Error("boundary line too long"));
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto got = body_.Read(buf_.get() + end_, kBufferSize - end_);
  if (!got) return Failure(got.error());
  if (*got == 0) {
    eof_ = true;
  } else {
    // The count is clamped to the space offered, so end_ can't leave the buffer whatever the
    // reader reports.
    end_ += std::min(*got, kBufferSize - end_);
  }
  return {};
}

MultipartReader::Match MultipartReader::MatchAfterDelimiter(std::string_view data,
                                                            size_t at) const {
  // A delimiter is followed by transport padding and a line end, or by "--"
  // when it closes the body; "--boundaryX" is content that merely looks
  // like one.
  if (at >= data.size()) return eof_ ? Match::kYes : Match::kNeedMore;
  char c = data[at];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return Match::kYes;
  if (c != '-') return Match::kNo;
  if (at + 1 >= data.size()) return eof_ ? Match::kNo : Match::kNeedMore;
  return data[at + 1] == '-' ? Match::kYes : Match::kNo;
}

MultipartReader::Match MultipartReader::MatchAt(std::string_view data, size_t at,
                                                std::string_view delimiter) const {
  std::string_view here = data.substr(at);
  if (here.size() < delimiter.size()) {
    if (!eof_ && delimiter.starts_with(here)) return Match::kNeedMore;
    return Match::kNo;
  }
  if (!here.starts_with(delimiter)) return Match::kNo;
  return MatchAfterDelimiter(data, at + delimiter.size());
}

MultipartReader::LineEnd MultipartReader::ExamineDelimiterLine(std::string_view data, size_t at,
                                                               size_t* line_end, bool* lf) const {
  if (at < data.size() && data[at] == '-') {
    if (at + 1 >= data.size()) return LineEnd::kNeedMore;
    if (data[at + 1] != '-') return LineEnd::kBad;
    *line_end = at + 2;
    return LineEnd::kFinal;
  }
  size_t j = at;
  while (j < data.size() && IsLwsp(data[j])) ++j;
  if (j >= data.size()) return LineEnd::kNeedMore;
  if (data[j] == '\n') {
    *lf = true;
    *line_end = j + 1;
    return LineEnd::kPart;
  }
  if (data[j] != '\r') return LineEnd::kBad;
  if (j + 1 >= data.size()) return LineEnd::kNeedMore;
  if (data[j + 1] != '\n') return LineEnd::kBad;
  *lf = false;
  *line_end = j + 2;
  return LineEnd::kPart;
}

Status MultipartReader::FindFirstDelimiter() {
  while (true) {
    std::string_view data = Buffered();
    bool undecided = false;
    for (size_t from = 0;;) {
      size_t p = data.find(dash_boundary_, from);
      if (p == std::string_view::npos) break;
      from = p + 1;
      bool line_start = p == 0 ? prev_newline_ : data[p - 1] == '\n';
      if (!line_start) continue;
      size_t line_end = 0;
      bool lf = false;
      LineEnd end = ExamineDelimiterLine(data, p + dash_boundary_.size(), &line_end, &lf);
      if (end == LineEnd::kFinal) {
        Discard(line_end);
        state_ = State::kDone;
        return {};
      }
      if (end == LineEnd::kPart) {
        lf_only_ = lf;
        delimiter_ = (lf ? "\n" : "\r\n") + dash_boundary_;
        Discard(line_end);
        return ReadHeaders();
      }
      if (end == LineEnd::kNeedMore && !eof_) {
        Discard(p);
        undecided = true;
        break;
      }
    }
    if (!undecided && data.size() >= dash_boundary_.size()) {
      // Every match that fits was looked at; a later one starts after this.
      Discard(data.size() - dash_boundary_.size() + 1);
    }
    if (eof_) return Failure(Error("unexpected end of body"));
    if (auto st = Fill(); !st) return st;
  }
}

MultipartReader::Match MultipartReader::ScanContent() {
  std::string_view data = Buffered();
  if (part_start_) {
    // A part with no content may have its delimiter right after the blank
    // line that ends its headers, without a line end of its own.
    switch (MatchAt(data, 0, dash_boundary_)) {
      case Match::kYes:
        content_avail_ = 0;
        at_delimiter_ = true;
        delimiter_len_ = dash_boundary_.size();
        return Match::kYes;
      case Match::kNeedMore: return Match::kNeedMore;
      case Match::kNo: break;
    }
  }
  for (size_t from = 0;;) {
    size_t p = data.find(delimiter_, from);
    if (p == std::string_view::npos) break;
    Match m = MatchAfterDelimiter(data, p + delimiter_.size());
    if (m == Match::kYes) {
      content_avail_ = p;
      at_delimiter_ = true;
      delimiter_len_ = delimiter_.size();
      return Match::kYes;
    }
    if (m == Match::kNeedMore) {
      if (p == 0) return Match::kNeedMore;
      content_avail_ = p;
      return Match::kYes;
    }
    from = p + 1;
  }
  // A delimiter not in the buffer can only begin in its last bytes.
  size_t keep = delimiter_.size() - 1;
  if (data.size() > keep) {
    content_avail_ = data.size() - keep;
    return Match::kYes;
  }
  return Match::kNeedMore;
}

Result<std::string_view> MultipartReader::LendContent(size_t max) {
  if (state_ == State::kFailed) return std::unexpected<Error>(*error_);
  if (state_ != State::kContent || max == 0) return std::string_view();
  while (true) {
    if (content_avail_ > 0) {
      size_t k = std::min(max, content_avail_);
      std::string_view lent(buf_.get() + start_, k);
      Discard(k);
      content_avail_ -= k;
      part_start_ = false;
      return lent;
    }
    if (at_delimiter_) return std::string_view();
    if (ScanContent() == Match::kNeedMore) {
      if (eof_) return Failure(Error("unexpected end of body"));
      if (auto st = Fill(); !st) return std::unexpected<Error>(st.error());
    }
  }
}

Status MultipartReader::SkipRestOfPart() {
  while (!at_delimiter_ || content_avail_ > 0) {
    if (content_avail_ > 0) {
      Discard(content_avail_);
      content_avail_ = 0;
      part_start_ = false;
      continue;
    }
    if (ScanContent() == Match::kNeedMore) {
      if (eof_) return Failure(Error("unexpected end of body"));
      if (auto st = Fill(); !st) return st;
    }
  }
  Discard(delimiter_len_);
  at_delimiter_ = false;
  return {};
}

Status MultipartReader::ReadDelimiterLine() {
  while (true) {
    size_t line_end = 0;
    bool lf = false;
    switch (ExamineDelimiterLine(Buffered(), 0, &line_end, &lf)) {
      case LineEnd::kFinal:
        Discard(line_end);
        state_ = State::kDone;
        return {};
      case LineEnd::kPart:
        if (lf != lf_only_) return Failure(Error("malformed boundary line"));
        Discard(line_end);
        return ReadHeaders();
      case LineEnd::kBad: return Failure(Error("malformed boundary line"));
      case LineEnd::kNeedMore:
        if (eof_) return Failure(Error("unexpected end of body"));
        if (auto st = Fill(); !st) return st;
        break;
    }
  }
}

Status MultipartReader::ReadHeaders() {
  if (parts_ == kMaxFormParts) return Failure(Error("too many parts"));
  ++parts_;
  std::vector<Headers::Field> fields;
  size_t total = 0;
  while (true) {
    std::string_view data = Buffered();
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) {
      if (total + data.size() > kMaxPartHeaderBytes) {
        return Failure(Error("part header too large"));
      }
      if (eof_) return Failure(Error("unexpected end of body"));
      if (auto st = Fill(); !st) return st;
      continue;
    }
    total += nl + 1;
    if (total > kMaxPartHeaderBytes) return Failure(Error("part header too large"));
    std::string_view line = data.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      Discard(nl + 1);
      break;
    }
    if (IsLwsp(line.front())) {
      // An obsolete folded line continues the previous field's value.
      std::string_view more = TrimLwsp(line);
      if (fields.empty() || HasCtl(more)) {
        return Failure(Error("malformed part header line"));
      }
      if (!more.empty()) {
        std::string& value = fields.back().second;
        if (!value.empty()) value += ' ';
        value += more;
      }
    } else {
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Failure(Error("malformed part header line"));
      std::string_view name = line.substr(0, colon);
      std::string_view value = TrimLwsp(line.substr(colon + 1));
      if (!IsHeaderName(name) || HasCtl(value)) {
        return Failure(Error("malformed part header line"));
      }
      fields.emplace_back(std::string(name), std::string(value));
    }
    Discard(nl + 1);
  }
  if (fields.empty()) return Failure(Error("part has no headers"));

  part_.headers_ = Headers();
  for (auto& [name, value] : fields) part_.headers_.Add(std::move(name), std::move(value));
  part_.disposition_ = MediaType();
  // An unreadable disposition leaves the part without name or file name,
  // so form readers pass over it.
  if (std::string cd = part_.headers_.Get("Content-Disposition"); !cd.empty()) {
    if (auto parsed = ParseMediaType(cd)) part_.disposition_ = std::move(*parsed);
  }
  state_ = State::kContent;
  content_avail_ = 0;
  at_delimiter_ = false;
  part_start_ = true;
  return {};
}

Result<MultipartPart*> MultipartReader::NextPart() {
  switch (state_) {
    case State::kFailed: return std::unexpected<Error>(*error_);
    case State::kDone: return nullptr;
    case State::kPreamble:
      if (auto st = FindFirstDelimiter(); !st) return std::unexpected<Error>(st.error());
      break;
    case State::kContent:
      if (auto st = SkipRestOfPart(); !st) return std::unexpected<Error>(st.error());
      if (auto st = ReadDelimiterLine(); !st) return std::unexpected<Error>(st.error());
      break;
  }
  if (state_ == State::kDone) return nullptr;
  return &part_;
}

}  // namespace kivo::http
