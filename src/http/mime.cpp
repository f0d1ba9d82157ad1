/*
 * Maps a file-name extension to a content type through a sorted constant table. ExtensionOf cuts
 * the extension from a name, and its result can go straight to TypeByExtension, which folds case
 * and bisects the table. Nothing here allocates or keeps state between calls.
 */
#include "http/mime.h"

#include <algorithm>
#include <array>

#include "util/path.h"

namespace kivo::http {

namespace {

// Both views point at string literals, so a type handed to a caller stays valid for the life of
// the program.
struct TypeEntry {
  std::string_view ext;  // lower case, with the dot
  std::string_view type;
};

// Sorted by extension (checked at compile time), searched by bisection.
// Text types carry their charset; the three script and style types are the
// ones the browser client needs exactly (module scripts demand a
// JavaScript type). CNC programs are plain text.
constexpr std::array kTypes = {
    TypeEntry{".3mf", "model/3mf"},
    TypeEntry{".aac", "audio/aac"},
    TypeEntry{".avi", "video/x-msvideo"},
    TypeEntry{".avif", "image/avif"},
    TypeEntry{".bmp", "image/bmp"},
    TypeEntry{".cnc", "text/plain; charset=utf-8"},
    TypeEntry{".css", "text/css; charset=utf-8"},
    TypeEntry{".csv", "text/csv; charset=utf-8"},
    TypeEntry{".dxf", "image/vnd.dxf"},
    TypeEntry{".flac", "audio/flac"},
    TypeEntry{".gcode", "text/plain; charset=utf-8"},
    TypeEntry{".gif", "image/gif"},
    TypeEntry{".glb", "model/gltf-binary"},
    TypeEntry{".gltf", "model/gltf+json"},
    TypeEntry{".gz", "application/gzip"},
    TypeEntry{".htm", "text/html; charset=utf-8"},
    TypeEntry{".html", "text/html; charset=utf-8"},
    TypeEntry{".ico", "image/x-icon"},
    TypeEntry{".jpeg", "image/jpeg"},
    TypeEntry{".jpg", "image/jpeg"},
    TypeEntry{".js", "text/javascript; charset=utf-8"},
    TypeEntry{".json", "application/json"},
    TypeEntry{".m4a", "audio/mp4"},
    TypeEntry{".m4v", "video/mp4"},
    TypeEntry{".map", "application/json"},
    TypeEntry{".md", "text/markdown; charset=utf-8"},
    TypeEntry{".mjs", "text/javascript; charset=utf-8"},
    TypeEntry{".mkv", "video/x-matroska"},
    TypeEntry{".mov", "video/quicktime"},
    TypeEntry{".mp3", "audio/mpeg"},
    TypeEntry{".mp4", "video/mp4"},
    TypeEntry{".nc", "text/plain; charset=utf-8"},
    TypeEntry{".ngc", "text/plain; charset=utf-8"},
    TypeEntry{".obj", "model/obj"},
    TypeEntry{".oga", "audio/ogg"},
    TypeEntry{".ogg", "audio/ogg"},
    TypeEntry{".ogv", "video/ogg"},
    TypeEntry{".opus", "audio/ogg"},
    TypeEntry{".otf", "font/otf"},
    TypeEntry{".pdf", "application/pdf"},
    TypeEntry{".png", "image/png"},
    TypeEntry{".stl", "model/stl"},
    TypeEntry{".svg", "image/svg+xml"},
    TypeEntry{".tar", "application/x-tar"},
    TypeEntry{".tif", "image/tiff"},
    TypeEntry{".tiff", "image/tiff"},
    TypeEntry{".ttf", "font/ttf"},
    TypeEntry{".txt", "text/plain; charset=utf-8"},
    TypeEntry{".wasm", "application/wasm"},
    TypeEntry{".wav", "audio/wav"},
    TypeEntry{".weba", "audio/webm"},
    TypeEntry{".webm", "video/webm"},
    TypeEntry{".webp", "image/webp"},
    TypeEntry{".woff", "font/woff"},
    TypeEntry{".woff2", "font/woff2"},
    TypeEntry{".xhtml", "application/xhtml+xml"},
    TypeEntry{".xml", "text/xml; charset=utf-8"},
    TypeEntry{".zip", "application/zip"},
};

// Sizes the stack buffer in TypeByExtension and bounds what is looked up. The longest entries,
// such as ".xhtml", have 6 characters; one with more than 8 would compile but never be found.
constexpr size_t kMaxExtension = 8;

}  // namespace

// Bisection on an unsorted table would silently miss entries, so a misplaced one stops the build.
// Order is by byte value: digits come before letters (".3mf" first, ".m4a" before ".map"), and a
// prefix comes before the longer name (".htm" before ".html"). Equal neighbours pass this check,
// and the lookup would then find the first of them.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end(),
                             [](const TypeEntry& a, const TypeEntry& b) { return a.ext < b.ext; }),
              "the extension table must stay sorted");

std::string_view TypeByExtension(std::string_view ext) {
  // The length test must come before the copy, since lower has room for kMaxExtension characters
  // and no more.
  if (ext.empty() || ext.size() > kMaxExtension) return {};
  char lower[kMaxExtension];
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    // The table is in lower case, so ".PNG" has to become ".png" before the search; other bytes
    // are kept as they are.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, ext.size());
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), key,
                             [](const TypeEntry& e, std::string_view k) { return e.ext < k; });
  // lower_bound gives the first entry not less than key, which need not be equal: ".jpe" lands on
  // ".jpeg" and is rejected here, and ".zzz" runs off the end.
  if (it == kTypes.end() || it->ext != key) return {};
  return it->type;
}

std::string_view ExtensionOf(std::string_view name) {
  // Leaves the rule for what counts as an extension to one shared function, so that types follow
  // the same names as the rest of the program.
  return kivo::Extension(name);
}

}  // namespace kivo::http
