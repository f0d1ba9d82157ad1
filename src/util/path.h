// File-system paths as the data directory uses them.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// The shortest path equal to path: "." and empty elements dropped, ".."
// resolved lexically, no trailing "/"; "" becomes ".". "./data" gives "data".
std::string CleanFilePath(std::string_view path);

// a and b joined by "/" and cleaned: JoinPath("./data", "kivo.db") is
// "data/kivo.db". An empty element is skipped; two give "".
std::string JoinPath(std::string_view a, std::string_view b);

// Creates path and any missing parents with the given permission bits; an
// existing directory is no error. Errors read "mkdir data: permission
// denied" (the path that failed, then the system's words).
Status MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace kivo
