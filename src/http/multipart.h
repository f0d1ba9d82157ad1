// Media-type parameters and a streaming reader of multipart/form-data bodies
// (RFC 7578 over the syntax of RFC 2046).
//
// The reader never holds a body whole: it works through one fixed buffer of
// kBufferSize bytes, however large a part is, and hands each part's content
// out as a kivo::LendingReader. A caller that uploads a file writes that part
// to disk straight from the reader's buffer (Lend); a caller that wants a
// small text field uses ReadValue with a cap.
//
// Error messages are short and lower-case; callers put their own context in
// front ("parse form: unexpected end of body").
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "util/error.h"
#include "util/io.h"

namespace kivo::http {

// A media type ("multipart/form-data") or disposition ("form-data") with its
// parameters.
struct MediaType {
  std::string type;  // lower case, without parameters
  // Parameter names in lower case. An extended parameter ("filename*=" or the
  // continuations "filename*0=", "filename*1*=") is decoded and stored under
  // its plain name, replacing a plain parameter of that name.
  std::map<std::string, std::string, std::less<>> params;

  // The value of a parameter (name in lower case), or "" when it is absent.
  std::string Param(std::string_view name) const;
};

// Parses a Content-Type or Content-Disposition value: a type, then
// ";"-separated name=value parameters whose values are tokens or quoted
// strings. A backslash in a quoted string escapes only a separator character
// (such as "\"" or "\\"); before anything else it stays a literal backslash,
// because old browsers send Windows paths unescaped. Extended values in
// UTF-8 or US-ASCII are percent-decoded; other charsets are ignored.
// Trailing ";" is allowed. Errors: no type, a malformed type, a malformed
// parameter, a parameter given twice.
Result<MediaType> ParseMediaType(std::string_view value);

// Checks a request's Content-Type for a multipart/form-data body and gives
// its boundary. Errors: "request Content-Type isn't multipart/form-data"
// (including an unparsable header), "no multipart boundary param in
// Content-Type", "invalid multipart boundary" (longer than 70 bytes).
Result<std::string> FormBoundary(std::string_view content_type);

// Reduces a client-supplied file name to its last path element: everything
// up to the last "/" or "\" is dropped, and "." or ".." become "".
std::string BaseFileName(std::string_view name);

inline constexpr size_t kMaxPartHeaderBytes = 16 * 1024;  // per part
inline constexpr size_t kMaxFormParts = 10000;

class MultipartReader;

// One part of a form. Its content is read with Read or lent with Lend (a
// kivo::LendingReader): 0 bytes mean the part has ended; errors are those of
// the whole body (see NextPart). Valid until the next NextPart call or the
// end of its MultipartReader; a lent view until the next call on either.
class MultipartPart : public kivo::LendingReader {
 public:
  MultipartPart(const MultipartPart&) = delete;
  MultipartPart& operator=(const MultipartPart&) = delete;

  const Headers& headers() const { return headers_; }
  // The "name" of a "form-data" Content-Disposition, or "".
  std::string FormName() const;
  // The disposition's file name reduced by BaseFileName, or "". A
  // "filename*" parameter wins over "filename"; an RFC 2047 encoded word
  // ("=?UTF-8?B?...?=") in "filename" is decoded.
  std::string FileName() const;
  // True when the part carries a non-empty "filename" (a file part, even if
  // its name reduces to ""). Browsers send filename="" for an empty file
  // input; such a part counts as a plain value.
  bool IsFile() const;
  // The part's own Content-Type header, or "" when it has none.
  std::string ContentType() const { return headers_.Get("Content-Type"); }

  Result<size_t> Read(char* buf, size_t n) override;
  Result<std::string_view> Lend(size_t max) override;

  // Reads the rest of the part into a string. Errors: the part's content is
  // longer than max_bytes ("form value too large"), or a body error.
  Result<std::string> ReadValue(size_t max_bytes);

 private:
  friend class MultipartReader;
  explicit MultipartPart(MultipartReader* reader) : reader_(reader) {}

  MultipartReader* reader_;
  Headers headers_;
  MediaType disposition_;  // empty when absent or unparsable
};

// Reads the parts of a multipart body one after another.
//
// Usage:
//   auto boundary = FormBoundary(req.headers.Get("Content-Type"));
//   MultipartReader form(*req.body, *boundary);
//   while (true) {
//     auto part = form.NextPart();
//     if (!part) ...error...;
//     if (*part == nullptr) break;  // closing delimiter reached
//     ...read (*part) or leave it; NextPart skips what is left...
//   }
//
// Bytes before the first delimiter (preamble) and after the closing one
// (epilogue) are ignored; the body is not read past the closing "--". Lines
// end in CRLF; a body whose first delimiter line ends in a bare LF is read
// with LF line ends throughout. Spaces and tabs after a delimiter are
// allowed. Headers of a part are at most kMaxPartHeaderBytes, a form has at
// most kMaxFormParts parts.
class MultipartReader {
 public:
  // Large, so that an upload takes few reads from the socket, which go
  // straight into this buffer.
  static constexpr size_t kBufferSize = 1 << 20;

  // body must outlive the reader. An invalid boundary (empty or over 70
  // bytes) makes the first NextPart fail.
  MultipartReader(kivo::Reader& body, std::string boundary);
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // Skips what is left of the current part and gives the next one, or
  // nullptr when the closing delimiter was read ("no more parts"; asking
  // again gives nullptr again). An error means the body is unusable: it is
  // malformed ("unexpected end of body" for a truncated body or one without
  // its closing delimiter, "malformed part header line", "part has no
  // headers", "part header too large", "too many parts", "malformed boundary
  // line"), or reading it failed (that error unchanged, e.g. "request body
  // too large" of kind kTooLarge). Once failed, every later call and every
  // part read give the same error.
  Result<MultipartPart*> NextPart();

 private:
  friend class MultipartPart;
  enum class State { kPreamble, kContent, kDone, kFailed };
  enum class Match { kYes, kNo, kNeedMore };
  enum class LineEnd { kFinal, kPart, kBad, kNeedMore };

  Result<std::string_view> LendContent(size_t max);
  // Finds how much of the buffered data is content of the current part and
  // whether a delimiter follows it; kNeedMore when nothing can be decided.
  Match ScanContent();
  Match MatchAfterDelimiter(std::string_view data, size_t at) const;
  Match MatchAt(std::string_view data, size_t at, std::string_view delimiter) const;
  LineEnd ExamineDelimiterLine(std::string_view data, size_t at, size_t* line_end, bool* lf) const;
  Status FindFirstDelimiter();
  Status SkipRestOfPart();
  Status ReadDelimiterLine();
  Status ReadHeaders();
  Status Fill();
  void Discard(size_t n);
  std::string_view Buffered() const { return std::string_view(buf_.get() + start_, end_ - start_); }
  std::unexpected<Error> Failure(Error error);

  // Constant after construction.
  kivo::Reader& body_;
  const std::string boundary_;
  const std::string dash_boundary_;  // "--" + boundary
  const std::unique_ptr<char[]> buf_;

  State state_;
  std::string delimiter_;       // line end + dash_boundary_, once the first is read
  bool lf_only_ = false;        // the first delimiter line ended in a bare LF
  size_t start_ = 0, end_ = 0;  // buffered, unread bytes are buf_[start_, end_)
  bool eof_ = false;            // body_ has ended
  bool prev_newline_ = true;    // the byte before start_ was "\n" (or none)
  size_t parts_ = 0;
  // Scan state of the current part's content: content_avail_ bytes at start_
  // are content; when at_delimiter_, a delimiter of delimiter_len_ bytes
  // follows them. part_start_ holds until the part gave its first byte.
  size_t content_avail_ = 0;
  bool at_delimiter_ = false;
  size_t delimiter_len_ = 0;
  bool part_start_ = false;
  std::optional<Error> error_;
  MultipartPart part_;
};

}  // namespace kivo::http
