/*
 * Holds the parts of a request or response that need code: case-blind header lookup, body readers
 * and status phrases. A body is pulled through BodyReader::Read until it gives 0, and LimitBody
 * stacks a counting reader on top of the one already there. ReadBody drains whatever stack it
 * finds, with a limit of its own.
 */
#include "http/message.h"

#include <algorithm>
#include <cstring>

namespace kivo::http {

// Folds ASCII letters alone, independent of the locale; bytes from 0x80 up must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFold(f.first, name); });
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Removal comes first because the next line moves name away. The new field lands at the end, not
  // in the old one's place.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

Result<size_t> StringBodyReader::Read(char* buf, size_t n) {
  // pos_ never passes data_.size(), so the subtraction can't wrap; once they are equal, each call
  // gives 0, the end of the body.
  size_t count = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, count);
  pos_ += count;
  return count;
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values) {
    // Unlike header names, these compare with case.
    if (k == name) return v;
  }
  return "";
}

namespace {

// Passes reads through until more than limit bytes were asked of it.
class LimitedReader : public BodyReader {
 public:
  LimitedReader(std::unique_ptr<BodyReader> inner, uint64_t limit)
      : inner_(std::move(inner)), remaining_(limit) {}

  Result<size_t> Read(char* buf, size_t n) override {
    // The failure is remembered, so a caller that reads on after the error gets it again and the
    // inner reader is left alone.
    if (failed_) return Fail("request body too large", ErrorKind::kTooLarge);
    // Ask for one byte more than allowed so a body of exactly the limit
    // passes and one byte over fails.
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_ + 1));
    // A limit of UINT64_MAX makes remaining_ + 1 wrap to 0, and a read of no bytes would look like
    // the end of the body.
    if (want == 0) want = 1;
    auto got = inner_->Read(buf, want);
    if (!got) return got;
    // With 4 bytes remaining and a large buffer, want is 5: a fifth byte fails here, while exactly
    // 4 leave 0 and the next call asks for 1 byte to see the end.
    if (*got > remaining_) {
      failed_ = true;
      return Fail("request body too large", ErrorKind::kTooLarge);
    }
    remaining_ -= *got;
    return got;
  }

 private:
  std::unique_ptr<BodyReader> inner_;
  uint64_t remaining_;
  bool failed_ = false;
};

}  // namespace

void Request::LimitBody(uint64_t limit) {
  // A second call wraps the first wrapper, so the smaller allowance still applies.
  body = std::make_unique<LimitedReader>(std::move(body), limit);
}

Result<std::string> ReadBody(Request& req, uint64_t limit) {
  auto too_large = [] { return Fail("request body too large", ErrorKind::kTooLarge); };
  // An announced length over the limit is refused before any read; a body without one is caught by
  // the count in the loop.
  if (req.content_length && *req.content_length > limit) return too_large();
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    auto n = req.body->Read(buf, sizeof buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return text;
    // Tested before appending, so text never grows past limit; a body of exactly limit bytes
    // passes.
    if (text.size() + *n > limit) return too_large();
    text.append(buf, *n);
  }
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace kivo::http
