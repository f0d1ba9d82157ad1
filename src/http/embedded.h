// The browser client's files, compiled into the program by the build
// (cmake/embed.cmake generates the table from static/ and the three.js
// files). Read-only, alive for the life of the process.
#pragma once

#include <string_view>
#include <vector>

namespace kivo::http {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree root: "index.html", "css/app.css"
  std::string_view data;
};

// Every file of the tree, sorted by path (byte order). Directories are
// implied by the paths of their files.
const std::vector<EmbeddedFile>& EmbeddedFiles();

}  // namespace kivo::http
