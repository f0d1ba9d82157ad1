// How the API sends an asset's file (the current one or a version's copy):
// the bytes as http::ServeFile sends them (type, ranges, conditionals), under
// a policy that keeps a browser from ever running what a user uploaded with
// this server's origin.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace kivo::api {

// Serves the file at path as http::ServeFile does, and:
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
// http::ServeFile.
http::Response ServeAssetFile(const http::Request& req, const std::string& path,
                              http::Response base = {});

// Whether a browser shows content of this type (a Content-Type value, its
// parameters ignored, letter case ignored) without ever running script in
// it: image, audio, video and font types other than XML-based ones
// (image/svg+xml is not passive), and application/pdf.
bool IsPassiveType(std::string_view content_type);

}  // namespace kivo::api
