// Audio and video: what ffprobe tells of the container and its streams.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "metadata/formats.h"
#include "metadata/scan.h"

namespace kivo::metadata {

namespace {

using Json = nlohmann::json;

// A member that ffprobe writes as text ("12.500000") or as a number.
std::optional<double> NumberMember(const Json& j, const char* key) {
  // An absent member and one of another type both give nullopt, so callers need only check the
  // range.
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return scan::WholeNumber(it->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> TextMember(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "30000/1001" as a number; "0/0" is unknown.
std::optional<double> Rate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  // Number moves s past what it read, so a "/" at the front now means a denominator follows.
  // "30000/1001" gives about 29.97, and plain "25" returns as it is.
  auto num = scan::Number(s);
  if (!num || !s.starts_with("/")) return num;
  s.remove_prefix(1);
  auto den = scan::Number(s);
  // A zero on either side of the slash counts as unknown, which lets the caller try the other
  // rate.
  if (!den || *den == 0 || *num == 0) return std::nullopt;
  return *num / *den;
}

// A tag whatever the case of its name (Vorbis comments are upper case).
std::optional<std::string> Tag(const Json& tags, std::string_view name) {
  if (!tags.is_object()) return std::nullopt;
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    // Only the key is lowered, so name must be given in lower case. A match that is no string is
    // passed over and the search goes on.
    if (scan::LowerCopy(it.key()) == name && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

Status ParseFfprobe(std::string_view text, Fields& out) {
  // Parsed without exceptions, as this stands outside the try block; bad text shows as a discarded
  // value.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("ffprobe: no JSON object");
  try {
    auto format = doc.find("format");
    if (format != doc.end() && format->is_object()) {
      if (auto d = NumberMember(*format, "duration"); d && *d >= 0) out.SetReal("duration_s", *d);
      if (auto name = TextMember(*format, "format_name")) out.SetText("container", *name);
      // The upper limit keeps the value well inside int64_t before the cast; the limits on size,
      // sample rate and channels below do the same.
      if (auto b = NumberMember(*format, "bit_rate"); b && *b > 0 && *b < 1e15) {
        out.SetInt("bit_rate", static_cast<int64_t>(*b));
      }
      auto tags = format->find("tags");
      if (tags != format->end()) {
        for (const char* name : {"title", "artist", "album"}) {
          if (auto v = Tag(*tags, name)) out.SetText(name, *v);
        }
        if (auto c = Tag(*tags, "creation_time")) {
          // A creation time that does not parse is left out rather than passed on as raw text.
          if (auto t = scan::Rfc3339(*c)) out.SetText("taken_at", *t);
        }
      }
    }
    auto streams = doc.find("streams");
    if (streams != doc.end() && streams->is_array()) {
      for (const Json& s : *streams) {
        if (!s.is_object()) continue;
        auto type = TextMember(s, "codec_type");
        auto codec = TextMember(s, "codec_name");
        // The codec field doubles as the mark that a video stream has been taken, so it is tested
        // before any other field is written. A stream without a type compares unequal to both
        // names and is ignored.
        if (type == "video" && !out.Has("video_codec")) {
          // Cover art in an audio file is a "video" stream of one picture.
          auto disposition = s.find("disposition");
          if (disposition != s.end() && disposition->is_object() &&
              NumberMember(*disposition, "attached_pic").value_or(0) == 1) {
            // Leaves before anything is written, so the picture's codec and size do not pass for a
            // video's, and a real video stream after it can still be taken.
            continue;
          }
          if (codec) out.SetText("video_codec", *codec);
          auto w = NumberMember(s, "width"), h = NumberMember(s, "height");
          if (w && h && *w > 0 && *h > 0 && *w < 1e9 && *h < 1e9) {
            out.SetInt("width_px", static_cast<int64_t>(*w));
            out.SetInt("height_px", static_cast<int64_t>(*h));
          }
          auto rate = Rate(TextMember(s, "avg_frame_rate"));
          // The average comes first; the second rate is used only when the average is absent or
          // unknown, as with "0/0".
          if (!rate) rate = Rate(TextMember(s, "r_frame_rate"));
          if (rate && *rate > 0 && *rate < 1e6) out.SetReal("frame_rate", *rate);
        } else if (type == "audio" && !out.Has("audio_codec")) {
          if (codec) out.SetText("audio_codec", *codec);
          // ffprobe writes the sample rate as text and the channel count as a number; NumberMember
          // takes both.
          if (auto r = NumberMember(s, "sample_rate"); r && *r > 0 && *r < 1e9) {
            out.SetInt("sample_rate_hz", static_cast<int64_t>(*r));
          }
          if (auto c = NumberMember(s, "channels"); c && *c > 0 && *c < 1e6) {
            out.SetInt("channels", static_cast<int64_t>(*c));
          }
        }
      }
    }
  } catch (const std::exception& e) {
    return Fail(std::string("ffprobe: ") + e.what());
  }
  // Valid JSON that gave no usable field is an error too. The test looks at all of out, so it
  // tells this only when out came in empty.
  if (out.empty()) return Fail("ffprobe: no streams");
  return {};
}

}  // namespace kivo::metadata
