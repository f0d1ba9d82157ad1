#include "storage/video_frame.h"

#include <cstdlib>
#include <vector>

#include "util/child_process.h"

namespace kivo::storage {

namespace {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";
// The demuxers of the containers that files of the video and audio
// categories come in (rule 1).
constexpr const char* kDemuxers = "mov,matroska,avi,mp3,flac,ogg,wav,aac,mpeg,mpegts,asf,flv";
// Never enlarges: a frame smaller than the box keeps its size.
constexpr const char* kScale =
    "scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease";

ChildLimits Limits() {
  return {.seconds = kFrameSeconds, .memory_bytes = kFrameMemory, .max_output = kMaxFrameBytes};
}

constexpr const char* kNoFrame = "ffmpeg found no frame";

std::vector<std::string> InputArgs(const char* program) {
  return {program,    "-nostdin", "-hide_banner",        "-v",   "error",
          "-threads", "1",        "-protocol_whitelist", "file", "-format_whitelist",
          kDemuxers};
}

// The duration of source in seconds, 0 when ffprobe cannot tell.
double Duration(const std::string& source) {
  auto args = InputArgs(kFfprobe);
  args.insert(args.end(), {"-show_entries", "format=duration", "-of",
                           "default=noprint_wrappers=1:nokey=1", "file:" + source});
  // -nostdin is ffmpeg's alone; ffprobe never reads its input.
  std::erase(args, std::string("-nostdin"));
  auto run = RunChild(args, Limits());
  if (!run || run->exit_status != 0) return 0;
  const double seconds = std::strtod(run->output.c_str(), nullptr);
  return seconds > 0 ? seconds : 0;
}

// One PNG frame of source, from at seconds on (a video), or its attached
// picture (at < 0: audio cover art).
Frame Grab(const std::string& source, double at) {
  auto args = InputArgs(kFfmpeg);
  if (at > 0) args.insert(args.end(), {"-ss", std::to_string(at)});
  args.insert(args.end(), {"-i", "file:" + source, "-map", "0:v:0", "-an", "-sn", "-frames:v", "1",
                           "-vf", kScale, "-f", "image2pipe", "-c:v", "png", "-"});
  auto run = RunChild(args, Limits());
  if (!run) return {"", run.error().message()};
  if (run->timed_out) return {"", "ffmpeg ran out of time"};
  if (run->output_too_large) return {"", "ffmpeg wrote too large a frame"};
  if (run->exit_status != 0 || run->output.empty()) return {"", kNoFrame};
  return {std::move(run->output), ""};
}

}  // namespace

Frame ExtractFrame(const std::string& source, MediaKind kind) {
  if (kind == MediaKind::kAudio) return Grab(source, -1);
  const double at = Duration(source) / 10;
  Frame frame = Grab(source, at);
  // A seek past the last key frame of a short or broken file finds none.
  if (frame.png.empty() && at > 0 && frame.reason == kNoFrame) frame = Grab(source, 0);
  return frame;
}

}  // namespace kivo::storage
