// Thumbnails, made with libvips in this process: of image files, of the
// frame or cover art ffmpeg takes from video and audio files
// (video_frame.h), and of the PNG a browser rendered of a file it alone can
// draw (3D models, drawings).
//
// Rules that always hold:
//  1. Only the loaders in one allow-list ever read a file (JPEG, PNG, GIF,
//     WebP, TIFF, SVG, PDF, HEIF/AVIF); a file that no other loader than
//     those recognises is not an image here, whatever its name says. Files
//     of the 3D, DXF and CNC categories are never decoded here, and video
//     and audio files only by ffmpeg.
//  2. A source is decoded only after its header said it has at most
//     kMaxSourcePixels pixels, and decoding stops at the first truncated or
//     corrupt part (fail_on=truncated): a hostile file costs a header read.
//  3. The JPEG is made in memory and handed back whole; storing it is the
//     file store's (Store::PutThumb).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo::storage {

// The longest edge of a thumbnail, in pixels.
inline constexpr int kThumbnailEdge = 512;
// The most pixels (width times height of the first page) a source may have.
inline constexpr uint64_t kMaxSourcePixels = uint64_t{1} << 28;

// The most bytes and pixels on each side of a PNG sent by a browser.
inline constexpr size_t kMaxPngBytes = size_t{2} << 20;
inline constexpr int kMaxPngEdge = 2048;

// Starts libvips for this process with bounded memory: its operation cache
// off and few worker threads per image. Call once, before any
// MakeThumbnail, from the main thread. Error: "start libvips: ...".
Status StartThumbnails(const char* argv0);

// What MakeThumbnail found in the source.
enum class ThumbnailOutcome {
  kMade,         // the thumbnail was made (ThumbnailResult::jpeg)
  kNotAnImage,   // nothing here can draw the source (rule 1)
  kUndecodable,  // recognised, but too large (rule 2) or broken
};

struct ThumbnailResult {
  ThumbnailOutcome outcome = ThumbnailOutcome::kMade;
  std::string reason;  // why not kMade, in libvips' words; empty when made
  std::string jpeg;    // the thumbnail when kMade, else empty
};

// Makes a JPEG of the file at source (an absolute path whose extension
// tells its category), its long edge at most kThumbnailEdge pixels (never
// enlarged), the aspect ratio kept, turned upright by the EXIF orientation,
// in sRGB, transparency flattened onto white, and of a multi-page or
// animated source the first page only. Thread-safe once StartThumbnails
// has run.
ThumbnailResult MakeThumbnail(const std::string& source);

// Makes the JPEG, as MakeThumbnail does, from png: the bytes of a PNG of at
// most kMaxPngBytes and kMaxPngEdge pixels on each side. Anything else is
// kUndecodable, its reason fit for the sender ("thumbnail must be a PNG
// image", "thumbnail larger than 2048 px", ...).
ThumbnailResult MakeThumbnailFromPng(std::string_view png);

}  // namespace kivo::storage
