#include "api/upload.h"

#include <utility>

#include "api/errors.h"
#include "http/multipart.h"

namespace kivo::api {

namespace {

// Passes reads and lends of a part through (so the store writes the bytes
// from the form's buffer) and remembers a failure of the body, so that a
// failed save can be told apart: the client's fault (400) or the disk's
// (500).
class TrackingReader : public kivo::LendingReader {
 public:
  explicit TrackingReader(kivo::LendingReader& inner) : inner_(inner) {}
  Result<size_t> Read(char* buf, size_t n) override { return Track(inner_.Read(buf, n)); }
  Result<std::string_view> Lend(size_t max) override { return Track(inner_.Lend(max)); }
  const std::optional<Error>& error() const { return error_; }

 private:
  template <class T>
  Result<T> Track(Result<T> got) {
    if (!got) error_ = got.error();
    return got;
  }
  kivo::LendingReader& inner_;
  std::optional<Error> error_;
};

http::Response ParseFormError(const Error& cause) {
  http::Response r = BadRequest("parse form: " + cause.message());
  // The rest of a form whose field went over its limit is never read, so
  // the connection cannot carry another request. (A body over the route's
  // limit is answered by the session, routes.cpp.)
  if (cause.Is(ErrorKind::kTooLarge)) r.close = true;
  return r;
}

}  // namespace

std::expected<UploadForm, http::Response> ReadUploadForm(http::Request& req,
                                                         const library::Library& library,
                                                         std::string_view id) {
  auto boundary = http::FormBoundary(req.headers.Get("Content-Type"));
  if (!boundary) return std::unexpected(ParseFormError(boundary.error()));

  http::MultipartReader form(*req.body, *boundary);
  UploadForm out;
  bool have_file = false;
  for (;;) {
    auto next = form.NextPart();
    if (!next) return std::unexpected(ParseFormError(next.error()));
    http::MultipartPart* part = *next;
    if (part == nullptr) break;
    const std::string name = part->FormName();
    if (part->IsFile()) {
      if (name != "file" || have_file) continue;
      if (auto storable = library::CheckStorableName(part->FileName()); !storable) {
        http::Response r = BadRequest(storable.error().message());
        r.close = true;  // the rest of the body is not read
        return std::unexpected(std::move(r));
      }
      TrackingReader reader(*part);
      auto saved = library.Receive(id, reader);
      if (!saved) {
        if (reader.error()) return std::unexpected(ParseFormError(*reader.error()));
        return std::unexpected(ServerError(saved.error()));
      }
      out.file = std::move(*saved);
      out.details.file_name = part->FileName();
      out.details.content_type = part->ContentType();
      have_file = true;
    } else if (name == "description" && !out.description) {
      auto value = part->ReadValue(kMaxFormValue);
      if (!value) return std::unexpected(ParseFormError(value.error()));
      out.description = std::move(*value);
    }
  }
  if (!have_file) return std::unexpected(BadRequest("missing file: no such file"));
  return out;
}

}  // namespace kivo::api
