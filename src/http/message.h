// The request and response that every handler sees. Nothing here knows about
// sockets: the server (server.cpp) fills a Request, calls the router, and
// sends the Response it gets back.
//
// Contract of a handler: Response handler(Request& req). It may block (read a
// 1 GiB body, copy files, wait for the catalogue); each request runs on a
// thread of its own, one of the server's bounded pool of workers (server.h
// gives the limits and the time-outs that end a stalled body read). A
// handler registered as never blocking (Router::Blocking::kNever) runs on an
// I/O thread instead and must keep that promise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/io.h"

namespace kivo::http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Value of the first field with this name, or "" when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Replaces every field of this name with one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

// A request body, read as a stream (see kivo::Reader). Errors: a broken
// connection, a malformed chunk, a body over its limit (kTooLarge).
using BodyReader = kivo::Reader;

// A body that is already complete in memory (tests, fuzzers, internal use).
class StringBodyReader : public BodyReader {
 public:
  explicit StringBodyReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct Request {
  std::string method;     // exactly as sent; "get" is not "GET"
  std::string target;     // request target as sent, still percent-encoded
  std::string raw_path;   // the path of the target, still percent-encoded
  std::string path;       // the path, percent-decoded
  std::string raw_query;  // the text after "?", without it
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  // Length announced by Content-Length, when the request has one.
  std::optional<uint64_t> content_length;
  // Never null: an empty body reads 0 at once.
  std::unique_ptr<BodyReader> body = std::make_unique<StringBodyReader>("");
  // Set by the router: the values of the pattern's {name} segments,
  // percent-decoded.
  std::vector<std::pair<std::string, std::string>> path_values;

  // The value of the {name} segment of the matched pattern, or "".
  std::string PathValue(std::string_view name) const;

  // From here on the body reader fails with ErrorKind::kTooLarge and the
  // message "request body too large" once more than limit bytes have been
  // read; a reply to such a request closes the connection.
  void LimitBody(uint64_t limit);
};

// The whole body of req, of at most limit bytes. Errors: "request body too
// large" (ErrorKind::kTooLarge; the rest of the body is not read), or the
// reader's own (a broken connection, a malformed chunk).
Result<std::string> ReadBody(Request& req, uint64_t limit);

// A body produced piece by piece while it is sent (files, ranges of files,
// listings). size() is known before the first Read, or is kUnknownSize for
// a body whose length is known only at its end: that one goes out chunked
// to HTTP/1.1 clients and until the connection closes to HTTP/1.0 ones.
// Read fills buf and gives the byte count, 0 at the end, or an error, which
// aborts the connection (a chunked body then lacks its last chunk, so the
// client can tell it is cut short). Read runs on the thread that ran the
// handler, after it returned.
class BodySource {
 public:
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  virtual ~BodySource() = default;
  virtual uint64_t size() const = 0;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;  // sent when source is null
  std::shared_ptr<BodySource> source;
  // Close the connection after this reply (the request was not read to its
  // end, or its body went over a limit).
  bool close = false;
};

using HandlerFunc = std::function<Response(Request&)>;

// The standard reason phrase of a status ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

}  // namespace kivo::http
