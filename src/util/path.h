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

// The extension of a name: scanning back from its last character, the
// suffix that begins at the first "." met; "" when a "/" or "\" comes first
// or the start is reached. Letter case is kept. "plan.DXF" gives ".DXF",
// "a.tar.gz" ".gz", "dir.d/readme" "", ".profile" ".profile", "photo." ".".
std::string_view Extension(std::string_view name);

// Creates path and any missing parents with the given permission bits; an
// existing directory is no error. Errors read "mkdir data: permission
// denied" (the path that failed, then the system's words); a path holding a
// NUL byte is refused ("invalid argument") rather than cut short.
Status MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace kivo
