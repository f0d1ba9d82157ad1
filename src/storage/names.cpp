/*
 * Builds stored file names by joining strings, and recognises them again by prefix and by scanning
 * digits. Numbered gives version copies, pending files and versioned thumbnails one shape, so a
 * change to it must be matched in IsVersionCopyOf and ParsePendingName. Parsing a pending name
 * needs the caller's knowledge of which assets exist, because the text alone can be split in more
 * than one way.
 */
#include "storage/names.h"

#include <cctype>

#include "util/text.h"

namespace kivo::storage {

namespace {

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::string_view kPendingPrefix = ".pending-";
constexpr std::string_view kVersionMark = "-v";
// Digits of a pending name's number that are read; 18 always fit int64_t.
constexpr size_t kMaxPendingDigits = 18;

// "<id>-v<version><extension of name>", the part that version copies and
// pending names share.
std::string Numbered(std::string_view id, int64_t version, std::string_view name) {
  // Only the extension of name survives: id "a", version 3 and "Photo.PNG" give "a-v3.PNG".
  std::string file(id);
  file += kVersionMark;
  file += std::to_string(version);
  file += Extension(name);
  return file;
}

}  // namespace

Status CheckStorableName(std::string_view name) {
  // The limit is inclusive, and the stem is not measured because it never enters a stored name.
  if (Extension(name).size() <= kMaxExtensionBytes) return {};
  return Fail("file name extension too long (at most " + std::to_string(kMaxExtensionBytes) +
              " bytes)");
}

std::string CurrentName(std::string_view id, std::string_view name) {
  std::string file(id);
  file += Extension(name);
  return file;
}

std::string VersionName(std::string_view id, int64_t version, std::string_view name) {
  return Numbered(id, version, name);
}

std::string PendingName(std::string_view id, int64_t version, std::string_view name) {
  return std::string(kPendingPrefix) + Numbered(id, version, name);
}

std::string TempName(std::string_view id, std::string_view unique) {
  std::string file(kTempPrefix);
  file += id;
  file += '-';
  file += unique;
  return file;
}

std::string ThumbName(std::string_view id) {
  std::string file(id);
  file += ".jpg";
  return file;
}

std::string ThumbName(std::string_view id, int64_t version) {
  return Numbered(id, version, ".jpg");
}

bool IsTempName(std::string_view file) {
  return file.starts_with(kTempPrefix);
}

bool IsPendingName(std::string_view file) {
  return file.starts_with(kPendingPrefix);
}

bool IsVersionCopyOf(std::string_view file, std::string_view id) {
  // Every string starts with an empty one, so without the first test "-v3.png" would count as a
  // copy of an empty id.
  if (id.empty() || !file.starts_with(id)) return false;
  file.remove_prefix(id.size());
  if (!file.starts_with(kVersionMark)) return false;
  file.remove_prefix(kVersionMark.size());
  size_t digits = 0;
  while (digits < file.size() && IsDigit(file[digits])) ++digits;
  if (digits == 0) return false;
  std::string_view ext = file.substr(digits);
  // For id "a", "a-v3.png" leaves ".png" and passes, while "a-v3-v4.png" leaves "-v4.png" and is
  // refused, so a copy belonging to asset "a-v3" is not taken for one of "a".
  return ext.empty() || (ext.front() == '.' && ext.find('.', 1) == std::string_view::npos);
}

std::optional<PendingParts> ParsePendingName(
    std::string_view file, const std::function<bool(std::string_view)>& is_asset) {
  if (!IsPendingName(file)) return std::nullopt;
  std::string_view rest = file.substr(kPendingPrefix.size());
  for (size_t at = rest.find(kVersionMark); at != std::string_view::npos;
       at = rest.find(kVersionMark, at + 1)) {
    std::string_view id = rest.substr(0, at);
    // With only "a-v2" known, ".pending-a-v2-v7.png" fails here at id "a"; the next split gives
    // "a-v2", version 7 and current name "a-v2.png".
    if (!is_asset(id)) continue;
    std::string_view tail = rest.substr(at + kVersionMark.size());
    size_t digits = 0;
    int64_t version = 0;
    while (digits < tail.size() && digits < kMaxPendingDigits && IsDigit(tail[digits])) {
      version = version * 10 + (tail[digits] - '0');
      ++digits;
    }
    // A known id with no number after it may be just the start of a longer id, so the search goes
    // on.
    if (digits == 0) continue;
    std::string current(id);
    current += tail.substr(digits);
    return PendingParts{std::string(id), version, std::move(current)};
  }
  return std::nullopt;
}

std::string Category(std::string_view name) {
  std::string ext(Extension(name));
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Entry {
    std::string_view ext;
    std::string_view category;
  };
  // Entries must be lower case and include the dot, since they are compared with the lowered
  // extension whole.
  static constexpr Entry kTable[] = {
      {".png", "image"},  {".jpg", "image"}, {".jpeg", "image"}, {".gif", "image"},
      {".webp", "image"}, {".bmp", "image"}, {".svg", "2d"},     {".dxf", "dxf"},
      {".stl", "3d"},     {".glb", "3d"},    {".gltf", "3d"},    {".mp3", "audio"},
      {".wav", "audio"},  {".ogg", "audio"}, {".m4a", "audio"},  {".flac", "audio"},
      {".mp4", "video"},  {".mov", "video"}, {".avi", "video"},  {".mkv", "video"},
      {".webm", "video"}, {".nc", "cnc"},    {".cnc", "cnc"},    {".ngc", "cnc"},
      {".gcode", "cnc"},
  };
  for (const auto& e : kTable) {
    if (e.ext == ext) return std::string(e.category);
  }
  return "other";
}

}  // namespace kivo::storage
