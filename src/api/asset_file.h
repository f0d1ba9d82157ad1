// How the API sends an asset's file (the current one, a version's copy or a
// thumbnail): the bytes as http::ServeContent sends them (type, ranges,
// conditionals, Last-Modified), under
// a policy that keeps a browser from ever running what a user uploaded with
// this server's origin.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"
#include "storage/store.h"
#include "util/error.h"

namespace kivo::api {

// Serves file, the stored file called name (its extension gives the type)
// or the failure to open it (http::OpenFailure: 404, 403 or 500), and:
//  1. every reply (errors, 304 and 416 included) carries
//     "X-Content-Type-Options: nosniff";
//  2. every reply carries "Content-Security-Policy: sandbox" unless the
//     file's type is a passive one (IsPassiveType); a reply about a file
//     whose type was never chosen (it could not be opened or read) is judged
//     by its own type, text/plain, and so is sandboxed.
// Images, media, fonts and PDFs therefore still show when opened directly;
// HTML, SVG and XML open in a sandbox without script. The client's own files
// must not be served this way (they are the application).
// base carries headers set ahead (an ETag, Cache-Control), as for
// http::ServeContent; an error reply does not carry them.
http::Response ServeAssetFile(const http::Request& req, Result<storage::StoredFile> file,
                              std::string_view name, http::Response base = {});

// Whether a browser shows content of this type (a Content-Type value, its
// parameters ignored, letter case ignored) without ever running script in
// it: image, audio, video and font types other than XML-based ones
// (image/svg+xml is not passive), and application/pdf.
bool IsPassiveType(std::string_view content_type);

}  // namespace kivo::api
