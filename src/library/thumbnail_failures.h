// The thumbnails that could not be made, remembered so that a file with no
// picture to give (broken, hostile, too large, not an image, a video
// ffmpeg could not read) is not read again on every request for its
// thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kivo::library {

class ThumbnailFailures {
 public:
  // Whether the file of asset id at version was refused.
  bool Contains(std::string_view id, int64_t version);
  // Remembers that the file of asset id at version was refused. Past
  // kMaxEntries everything is forgotten at once, so memory stays bounded;
  // a forgotten file is only decoded (and refused) once more.
  void Add(std::string_view id, int64_t version);

  static constexpr size_t kMaxEntries = 100000;

 private:
  static std::string Key(std::string_view id, int64_t version);

  std::mutex mutex_;
  std::unordered_set<std::string> keys_;  // guarded by mutex_
};

}  // namespace kivo::library
