// The handler for the browser client's files at "/".
//
// Given the request path: "/" and any directory that holds an index.html
// answer with that file; a path naming a file answers with the file
// (ServeContent, no Last-Modified); a path ending in "/index.html" is
// redirected (301) to its directory, and a directory named without its
// trailing "/" to the path with it; a directory without index.html answers
// with a generated HTML list of its entries; anything else answers
// 404 "404 page not found". Every HTML reply carries "X-Frame-Options: DENY"
// and a Content-Security-Policy that lets only the tree's own scripts run:
// files of the same origin and the inline scripts of the tree's HTML files,
// by their SHA-256.
#pragma once

#include <vector>

#include "http/embedded.h"
#include "http/message.h"

namespace kivo::http {

HandlerFunc StaticHandler(const std::vector<EmbeddedFile>& files);

}  // namespace kivo::http
