// The picture a thumbnail of a video or an audio file is made from, taken
// with Debian's ffmpeg in a child process (util/child_process.h): a frame
// from about a tenth of a video's duration, or an audio file's embedded
// cover art.
//
// Rules that always hold:
//  1. ffmpeg and ffprobe run with a fixed argument list and never a shell;
//     the source is named as "file:<absolute path>", so no part of its name
//     can select a protocol, and only the file protocol and the demuxers of
//     the common video and audio containers may be used.
//  2. Each run is bounded: kFrameSeconds of wall and CPU time, kFrameMemory
//     bytes of address space, one PNG of at most kMaxFrameBytes.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

namespace kivo::storage {

inline constexpr int kFrameSeconds = 20;
inline constexpr size_t kFrameMemory = size_t{1} << 30;
inline constexpr size_t kMaxFrameBytes = size_t{16} << 20;

enum class MediaKind { kVideo, kAudio };

struct Frame {
  std::string png;     // the picture, at most 512 px on its long edge; empty when none
  std::string reason;  // why there is none, for the log
};

// The picture of the media file at source (an absolute path). A file with
// no picture to show, one ffmpeg cannot read, or a run over its limits
// gives an empty png and its reason. Thread-safe.
Frame ExtractFrame(const std::string& source, MediaKind kind);

}  // namespace kivo::storage
