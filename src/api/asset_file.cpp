/*
 * Builds the reply for a stored file or for the failure to open it, then sets the browser
 * restrictions on the result, so errors get them too. The file's own type, when one was chosen,
 * decides on the sandbox rather than the reply's.
 */
#include "api/asset_file.h"

#include "http/serve_content.h"

namespace kivo::api {

namespace {

std::string_view TrimSpaceAndTab(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

http::Response ServeAssetFile(const http::Request& req, Result<storage::StoredFile> file,
                              std::string_view name, http::Response base) {
  std::string type;
  http::Response r = file ? http::ServeContent(req, name, file->modtime, std::move(file->content),
                                               std::move(base), &type)
                          : http::OpenFailure(file.error());
  // Still empty after an open failure, for instance; the reply's own type then decides, and an
  // empty one counts as not passive.
  if (type.empty()) type = r.headers.Get("Content-Type");
  r.headers.Set("X-Content-Type-Options", "nosniff");
  if (!IsPassiveType(type)) r.headers.Set("Content-Security-Policy", "sandbox");
  return r;
}

bool IsPassiveType(std::string_view content_type) {
  std::string essence(TrimSpaceAndTab(content_type.substr(0, content_type.find(';'))));
  for (char& c : essence) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // XML-based types (image/svg+xml) can carry script.
  if (essence.find("xml") != std::string::npos) return false;
  // Has to follow the XML test, because "image/svg+xml" also starts with "image/"; a bare "image/"
  // with no subtype does not pass.
  for (std::string_view top : {"image/", "audio/", "video/", "font/"}) {
    if (essence.starts_with(top) && essence.size() > top.size()) return true;
  }
  return essence == "application/pdf";
}

}  // namespace kivo::api
