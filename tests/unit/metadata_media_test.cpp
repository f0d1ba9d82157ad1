// Audio and video: files that ffmpeg makes in the test, read through
// ffprobe; and ffprobe's JSON in the shapes it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/formats.h"
#include "metadata/metadata.h"
#include "temp_dir.h"
#include "util/child_process.h"

namespace kivo::metadata {
namespace {

// Tests the media reader from both ends. The first test has ffmpeg make a short video and a short
// audio file, reads them through ReadMetadata and compares the fields with the arguments that made
// them; a text file named .mp4 must give a problem instead. The second hands JSON straight to
// ParseFfprobe, which reaches shapes that are hard to get from a real file.
std::string Make(const kivo::testing::TempDir& dir, const std::string& name,
                 const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-y", dir.File(name)});
  auto run = RunChild(argv, {.seconds = 60});
  EXPECT_TRUE(run && run->exit_status == 0) << name;
  return dir.File(name);
}

TEST(MetadataMediaTest, ReadsVideoAndAudioFiles) {
  kivo::testing::TempDir dir;
  // Two generated inputs go into one file, picture and tone, each two seconds long, so both a
  // video and an audio stream are there to be read.
  const std::string video = Make(dir, "clip.mp4",
                                 {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v",
                                  "mpeg4", "-c:a", "aac", "-metadata", "title=Test clip",
                                  "-metadata", "creation_time=2024-05-01T12:03:22.000000Z"});
  const std::string audio = Make(dir, "song.flac",
                                 {"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5",
                                  "-metadata", "title=Song", "-metadata", "artist=Band",
                                  "-metadata", "album=Record"});
  {
    Reading r = ReadMetadata(video, ".mp4");
    EXPECT_EQ(r.problem, "");
    const Fields& f = r.fields;
    // AAC is stored in whole frames of samples, so the file need not last exactly two seconds.
    EXPECT_NEAR(f.Real("duration_s").value_or(0), 2, 0.1);
    EXPECT_EQ(f.Text("video_codec"), "mpeg4");
    EXPECT_EQ(f.Text("audio_codec"), "aac");
    EXPECT_EQ(f.Int("width_px"), 320);
    EXPECT_EQ(f.Int("height_px"), 240);
    EXPECT_NEAR(f.Real("frame_rate").value_or(0), 25, 1e-9);
    EXPECT_GT(f.Int("bit_rate").value_or(0), 0);
    EXPECT_EQ(f.Text("title"), "Test clip");
    // Comes from creation_time, with the zero fraction dropped.
    EXPECT_EQ(f.Text("taken_at"), "2024-05-01T12:03:22Z");
    // ffprobe names a family of containers for this file, a comma-separated list with mp4 in it,
    // so the test searches instead of comparing.
    EXPECT_TRUE(f.Text("container").value_or("").find("mp4") != std::string::npos);
  }
  {
    Reading r = ReadMetadata(audio, "FLAC");
    EXPECT_EQ(r.problem, "");
    const Fields& f = r.fields;
    EXPECT_NEAR(f.Real("duration_s").value_or(0), 1.5, 0.05);
    EXPECT_EQ(f.Text("audio_codec"), "flac");
    EXPECT_FALSE(f.Has("video_codec"));
    // The arguments set neither rate nor channels: 44100 Hz and mono are the defaults of ffmpeg's
    // sine source.
    EXPECT_EQ(f.Int("sample_rate_hz"), 44100);
    EXPECT_EQ(f.Int("channels"), 1);
    // FLAC keeps its tags in upper case.
    EXPECT_EQ(f.Text("title"), "Song");
    EXPECT_EQ(f.Text("artist"), "Band");
    EXPECT_EQ(f.Text("album"), "Record");
  }
  {
    Reading r = ReadMetadata(dir.Write("noise.mp4", "not a video"), "mp4");
    EXPECT_TRUE(r.problem.starts_with("ffprobe: ")) << r.problem;
    EXPECT_TRUE(r.fields.empty());
  }
}

TEST(MetadataMediaTest, ParsesFfprobesJson) {
  struct Case {
    std::string what;
    std::string json;
    nlohmann::json expected;  // null: an error and no fields
  };
  // ffprobe writes many numbers as strings, so "181.5" must come out as a number. A video stream
  // marked attached_pic gives no codec or size. An average rate of 0/0 falls back to r_frame_rate,
  // 30000/1001 or about 29.97. Negative sizes, "N/A" and a date that can't be parsed are left out
  // without failing the whole parse.
  const Case cases[] = {
      {"cover art is no video",
       R"({"streams":[{"codec_type":"video","codec_name":"mjpeg","width":500,"height":500,"disposition":{"attached_pic":1}},
                      {"codec_type":"audio","codec_name":"mp3","sample_rate":"44100","channels":2}],
           "format":{"format_name":"mp3","duration":"181.5","bit_rate":"320000","tags":{"ARTIST":"A","Album":"B"}}})",
       {{"container", "mp3"},
        {"duration_s", 181.5},
        {"bit_rate", 320000},
        {"artist", "A"},
        {"album", "B"},
        {"audio_codec", "mp3"},
        {"sample_rate_hz", 44100},
        {"channels", 2}}},
      {"an unknown frame rate and odd values",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","width":-1,"height":"x","avg_frame_rate":"0/0","r_frame_rate":"30000/1001"}],
           "format":{"duration":"N/A","bit_rate":"-5","tags":{"creation_time":"yesterday"}}})",
       {{"video_codec", "h264"}, {"frame_rate", 30000.0 / 1001}}},
      {"members of the wrong type", R"({"streams":{"a":1},"format":[1,2]})", nullptr},
      {"no json", "Invalid data found", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f;
    Status s = ParseFfprobe(c.json, f);
    if (c.expected.is_null()) {
      EXPECT_FALSE(s.has_value());
      // A failed parse must not leave fields behind from the part it got through.
      EXPECT_TRUE(f.empty());
      continue;
    }
    EXPECT_TRUE(s.has_value());
    // Whole objects are compared, so an unexpected field fails the case too.
    EXPECT_EQ(f.ToJson(), c.expected) << f.ToJson().dump();
  }
}

}  // namespace
}  // namespace kivo::metadata
