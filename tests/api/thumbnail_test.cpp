// Thumbnails of an asset's current file: what they look like for each kind
// of image, what a broken or hostile file answers, the cache headers, and
// how they follow new versions, restores and deletes. Fixtures are made
// here with libvips, or written byte by byte where libvips would refuse.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "kivo_process.h"
#include "temp_dir.h"
#include "util/child_process.h"

namespace kivo::testing {
namespace {

// libvips for the fixtures and for reading replies, started once.
void StartVips() {
  static const bool started = [] {
    if (VIPS_INIT("thumbnail_test") != 0) return false;
    vips_cache_set_max(0);
    return true;
  }();
  ASSERT_TRUE(started) << vips_error_buffer();
}

// Takes ownership of one libvips image reference.
struct Image {
  VipsImage* p = nullptr;
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (p != nullptr) g_object_unref(p);
  }
};

// An image of w x h with bands bands, every band a horizontal ramp.
void Ramp(Image& out, int w, int h, int bands) {
  Image x;
  ASSERT_EQ(vips_xyz(&x.p, w, h, nullptr), 0) << vips_error_buffer();
  Image x0;
  ASSERT_EQ(vips_extract_band(x.p, &x0.p, 0, nullptr), 0);
  std::vector<VipsImage*> copies(bands, x0.p);
  Image joined;
  ASSERT_EQ(vips_bandjoin(copies.data(), &joined.p, bands, nullptr), 0);
  ASSERT_EQ(vips_cast(joined.p, &out.p, VIPS_FORMAT_UCHAR, nullptr), 0);
}

std::string Saved(int (*save)(VipsImage*, void**, size_t*, ...), VipsImage* image) {
  void* bytes = nullptr;
  size_t size = 0;
  if (save(image, &bytes, &size, nullptr) != 0) {
    ADD_FAILURE() << vips_error_buffer();
    return "";
  }
  std::string out(static_cast<char*>(bytes), size);
  g_free(bytes);
  return out;
}

// A JPEG of w x h whose EXIF says orientation (1 upright, 6 turn 90°).
std::string Jpeg(int w, int h, int orientation = 1) {
  StartVips();
  Image rgb;
  Ramp(rgb, w, h, 3);
  Image tagged;
  if (vips_copy(rgb.p, &tagged.p, nullptr) != 0) return "";
  vips_image_set_int(tagged.p, VIPS_META_ORIENTATION, orientation);
  return Saved(vips_jpegsave_buffer, tagged.p);
}

// A PNG of w x h, every pixel fully transparent.
std::string TransparentPng(int w, int h) {
  StartVips();
  Image rgb;
  Ramp(rgb, w, h, 3);
  Image clear;
  if (vips_black(&clear.p, w, h, nullptr) != 0) return "";
  Image clear8;
  if (vips_cast(clear.p, &clear8.p, VIPS_FORMAT_UCHAR, nullptr) != 0) return "";
  Image rgba;
  if (vips_bandjoin2(rgb.p, clear8.p, &rgba.p, nullptr) != 0) return "";
  return Saved(vips_pngsave_buffer, rgba.p);
}

// A GIF of two frames of w x h, the first black, the second white.
std::string AnimatedGif(int w, int h) {
  StartVips();
  Image black;
  if (vips_black(&black.p, w, h, nullptr) != 0) return "";
  Image white;
  if (vips_linear1(black.p, &white.p, 1.0, 255.0, nullptr) != 0) return "";
  Image frames;
  if (vips_join(black.p, white.p, &frames.p, VIPS_DIRECTION_VERTICAL, nullptr) != 0) return "";
  Image gray;
  if (vips_cast(frames.p, &gray.p, VIPS_FORMAT_UCHAR, nullptr) != 0) return "";
  vips_image_set_int(gray.p, VIPS_META_PAGE_HEIGHT, h);
  return Saved(vips_gifsave_buffer, gray.p);
}

// A media file made by ffmpeg from its lavfi test sources: args go between
// the inputs and the output file, whose name gives the container.
std::string Ffmpeg(const std::vector<std::string>& inputs, const std::vector<std::string>& args,
                   const std::string& name) {
  TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y"};
  for (const auto& input : inputs) argv.insert(argv.end(), {"-f", "lavfi", "-i", input});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir.File(name));
  auto run = RunChild(argv, {.seconds = 60, .memory_bytes = size_t{4} << 30});
  if (!run || run->exit_status != 0) {
    ADD_FAILURE() << "ffmpeg could not make " << name;
    return "";
  }
  std::ifstream in(dir.File(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Two seconds of 320x240 white, faded in from black over the first 0.1 s,
// so a frame from a tenth of the way in is white and the first is black.
std::string TwoSecondVideo() {
  return Ffmpeg({"color=c=white:size=320x240:duration=2:rate=10"},
                {"-vf", "fade=in:st=0:d=0.1", "-pix_fmt", "yuv420p"}, "clip.mp4");
}

// One second of tone, with a 200x200 cover picture when cover is true.
std::string Song(bool cover) {
  if (!cover) return Ffmpeg({"sine=duration=1"}, {}, "song.mp3");
  return Ffmpeg({"sine=duration=1", "testsrc=size=200x200:rate=1:duration=1"},
                {"-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:v", "mjpeg", "-disposition:v",
                 "attached_pic"},
                "song.mp3");
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A valid PNG of 1 x 1 whose header says width x height (its CRC fixed).
std::string PngClaiming(uint32_t width, uint32_t height) {
  std::string png = TransparentPng(1, 1);
  // Signature (8), IHDR length (4) and type (4), then width and height.
  PutBigEndian(png, 16, width);
  PutBigEndian(png, 20, height);
  PutBigEndian(png, 29, Crc32(std::string_view(png).substr(12, 17)));
  return png;
}

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Size& s) {
  return os << s.width << "x" << s.height;
}

// The size of an encoded image, and its top-left pixel's first band.
std::pair<Size, double> Inspect(const std::string& bytes) {
  StartVips();
  Image image;
  image.p = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image.p == nullptr) {
    ADD_FAILURE() << "reply is not an image: " << vips_error_buffer();
    vips_error_clear();
    return {};
  }
  double corner = -1;
  double* values = nullptr;
  int n = 0;
  if (vips_getpoint(image.p, &values, &n, 0, 0, nullptr) == 0 && n > 0) corner = values[0];
  g_free(values);
  return {{vips_image_get_width(image.p), vips_image_get_height(image.p)}, corner};
}

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.process().Log(); }

  std::string Url(const std::string& path) { return server_.url() + path; }

  // Uploads a file and gives the new asset's id.
  std::string Upload(const std::string& name, const std::string& data) {
    auto r = PostFile(client_, Url("/api/assets"), name, data);
    EXPECT_EQ(r.status, 201) << r.body;
    return ParseJSON(r.body).value("id", "");
  }
  HttpReply PutThumb(const std::string& id, const std::string& query, const std::string& png) {
    return client_.Do("PUT", Url("/api/assets/" + id + "/thumbnail" + query), png,
                      {"Content-Type: image/png"});
  }
  HttpReply Thumb(const std::string& id, const std::string& query = "",
                  const std::vector<std::string>& headers = {}) {
    return client_.Do("GET", Url("/api/assets/" + id + "/thumbnail" + query), "", headers);
  }

  KivoServer server_;
  Client client_;
};

TEST_F(ThumbnailTest, ImagesGiveUprightJpegsWithinTheLongEdge) {
  struct Case {
    std::string name;
    std::string data;
    Size expected;
  };
  const Case cases[] = {
      {"turned.jpg", Jpeg(300, 200, 6), {200, 300}},  // EXIF orientation 6
      {"large.jpg", Jpeg(3000, 2000), {512, 341}},
      {"clear.png", TransparentPng(64, 32), {64, 32}},  // never enlarged
      {"moving.gif", AnimatedGif(40, 30), {40, 30}},    // first frame only
      {"drawing.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="256">)"
       R"(<rect width="1024" height="256" fill="red"/></svg>)",
       {512, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Upload(c.name, c.data);
    auto r = Thumb(id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("content-type"), "image/jpeg");
    EXPECT_EQ(Inspect(r.body).first, c.expected);
  }
}

TEST_F(ThumbnailTest, VideosShowAFrameAndAudioItsCoverArt) {
  const std::string video = TwoSecondVideo();
  struct Case {
    std::string name;
    std::string data;
    int status;
    Size expected;
  };
  const Case cases[] = {
      {"clip.mp4", video, 200, {320, 240}},
      {"song.mp3", Song(true), 200, {200, 200}},
      {"plain.mp3", Song(false), 404, {}},
      {"cut.mp4", video.substr(0, video.size() / 2), 404, {}},  // its index is at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Thumb(Upload(c.name, c.data));
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) continue;
    auto [size, corner] = Inspect(r.body);
    EXPECT_EQ(size, c.expected);
    if (c.name == "clip.mp4") {
      EXPECT_GT(corner, 200);  // past the black fade-in
    }
  }
}

TEST_F(ThumbnailTest, NewFilesGetTheirThumbnailWithoutBeingAsked) {
  const std::string id = Upload("a.jpg", Jpeg(300, 200));
  const std::vector<std::string> made = {id + "-v1.jpg"};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.StoredThumbs() != made && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_.StoredThumbs(), made);
}

TEST_F(ThumbnailTest, BrowserDrawnThumbnailIsCheckedAndStoredOnce) {
  const std::string model = Upload("part.stl", "solid part\nendsolid part\n");
  const std::string photo = Upload("a.jpg", Jpeg(10, 10));
  EXPECT_EQ(Thumb(model).status, 404);

  const std::string drawing = TransparentPng(600, 300);
  struct Case {
    std::string what;
    std::string id;
    std::string query;
    std::string body;
    int status;
    std::string message;
  };
  const Case refused[] = {
      {"no version", model, "", drawing, 400, "v must be the asset's version"},
      {"old version", model, "?v=2", drawing, 409, "v is not the asset's current version"},
      {"photo", photo, "?v=1", drawing, 409, "thumbnail is made by the server"},
      {"not a png", model, "?v=1", Jpeg(20, 20), 400, "thumbnail must be a PNG image"},
      {"cut png", model, "?v=1", drawing.substr(0, drawing.size() / 2), 400,
       "thumbnail must be a PNG image"},
      {"too wide", model, "?v=1", TransparentPng(2049, 10), 400, "thumbnail larger than 2048 px"},
      {"claims too much", model, "?v=1", PngClaiming(100000, 100000), 400,
       "thumbnail larger than 2048 px"},
      {"too heavy", model, "?v=1", drawing + std::string(size_t{2} << 20, 'x'), 413,
       "thumbnail larger than 2 MiB"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Client own;  // a refused body may end its connection
    auto r = own.Do("PUT", Url("/api/assets/" + c.id + "/thumbnail" + c.query), c.body,
                    {"Content-Type: image/png"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.message + "\n");
  }
  ASSERT_EQ(Thumb(photo).status, 200);  // so that the photo's own is there
  const std::vector<std::string> only_photo = {photo + "-v1.jpg"};
  EXPECT_EQ(server_.StoredThumbs(), only_photo);  // nothing left of the refused ones

  ASSERT_EQ(PutThumb(model, "?v=1", drawing).status, 204);
  auto stored = Thumb(model, "?v=1");
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(Inspect(stored.body).first, (Size{512, 256}));
  EXPECT_EQ(stored.Header("cache-control"), "public, max-age=31536000, immutable");
  // The first drawing stays.
  EXPECT_EQ(PutThumb(model, "?v=1", TransparentPng(100, 100)).status, 204);
  EXPECT_EQ(Thumb(model, "?v=1").body, stored.body);

  auto up = PostFile(client_, Url("/api/assets/" + model + "/versions"), "part2.stl", "solid b\n");
  ASSERT_EQ(up.status, 201) << up.body;
  EXPECT_EQ(Thumb(model).status, 404);  // a new file needs a new drawing
  EXPECT_EQ(PutThumb(model, "?v=2", drawing).status, 204);
}

TEST_F(ThumbnailTest, TransparencyIsFlattenedOntoWhite) {
  auto r = Thumb(Upload("clear.png", TransparentPng(64, 32)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_GT(Inspect(r.body).second, 240);  // the ramp starts black
}

TEST_F(ThumbnailTest, AnimatedGifShowsItsFirstFrame) {
  auto r = Thumb(Upload("moving.gif", AnimatedGif(40, 30)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_LT(Inspect(r.body).second, 16);  // black, not the white second frame
}

TEST_F(ThumbnailTest, UnreadableFilesAnswerNoThumbnailOnceDecodedAndLeaveNothing) {
  const std::string whole = Jpeg(800, 600);
  struct Case {
    std::string name;
    std::string data;
    bool decoded;  // whether libvips gets as far as decoding it (and refusing)
  };
  const Case cases[] = {
      {"cut.jpg", whole.substr(0, whole.size() / 2), true},
      {"claims.png", PngClaiming(100000, 100000), true},
      {"notes.txt", "just some words, not an image\n", false},
      {"fake.png", "not a png at all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Upload(c.name, c.data);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = Thumb(id);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, "no thumbnail\n");
    }
    // Remembered: refused once, not decoded again.
    const std::string log = server_.process().Log();
    size_t mentions = 0;
    for (size_t at = log.find("thumbnail of " + id); at != std::string::npos;
         at = log.find("thumbnail of " + id, at + 1)) {
      ++mentions;
    }
    EXPECT_EQ(mentions, c.decoded ? 1u : 0u) << log;
  }
  EXPECT_EQ(server_.StoredThumbs(), std::vector<std::string>{});
}

TEST_F(ThumbnailTest, MissingAssetAndOtherMethods) {
  auto missing = Thumb("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found\n");
  const std::string id = Upload("a.jpg", Jpeg(10, 10));
  for (const char* method : {"POST", "DELETE", "HEAD"}) {
    EXPECT_EQ(client_.Do(method, Url("/api/assets/" + id + "/thumbnail")).status, 405) << method;
  }
}

TEST_F(ThumbnailTest, VersionedUrlIsCachedForGoodAndTagsAnswer304) {
  const std::string id = Upload("a.jpg", Jpeg(100, 80));
  auto plain = Thumb(id);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("cache-control"), "no-cache");
  EXPECT_EQ(plain.Header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(plain.HasHeader("content-security-policy"));
  EXPECT_FALSE(plain.Header("last-modified").empty());
  const std::string etag = plain.Header("etag");
  ASSERT_FALSE(etag.empty());

  auto versioned = Thumb(id, "?v=1");
  EXPECT_EQ(versioned.Header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(versioned.body, plain.body);
  EXPECT_EQ(Thumb(id, "?v=2").Header("cache-control"), "no-cache");  // not the current one

  auto again = Thumb(id, "?v=1", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.Header("etag"), etag);

  auto part = Thumb(id, "", {"Range: bytes=0-1"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, plain.body.substr(0, 2));
}

TEST_F(ThumbnailTest, FollowsNewVersionsAndRestoresAndGoesWithTheAsset) {
  const std::string id = Upload("a.jpg", Jpeg(300, 200));
  auto first = Thumb(id);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(server_.StoredThumbs(), std::vector<std::string>{id + "-v1.jpg"});

  auto up = PostFile(client_, Url("/api/assets/" + id + "/versions"), "b.png",
                     TransparentPng(100, 400));
  ASSERT_EQ(up.status, 201) << up.body;
  auto second = Thumb(id);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(Inspect(second.body).first, (Size{100, 400}));
  EXPECT_NE(second.Header("etag"), first.Header("etag"));
  EXPECT_EQ(Thumb(id, "?v=1").Header("cache-control"), "no-cache");
  EXPECT_EQ(server_.StoredThumbs(), std::vector<std::string>{id + "-v2.jpg"});

  auto restored = client_.Do("POST", Url("/api/assets/" + id + "/versions/1/restore"));
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto third = Thumb(id, "?v=3");
  ASSERT_EQ(third.status, 200);
  EXPECT_EQ(Inspect(third.body).first, (Size{300, 200}));
  EXPECT_EQ(third.Header("cache-control"), "public, max-age=31536000, immutable");

  ASSERT_EQ(client_.Do("DELETE", Url("/api/assets/" + id)).status, 204);
  EXPECT_EQ(server_.StoredThumbs(), std::vector<std::string>{});
  EXPECT_EQ(Thumb(id).status, 404);
}

TEST_F(ThumbnailTest, ConcurrentRequestsForAMissingThumbnailAllGetIt) {
  const std::string id = Upload("large.jpg", Jpeg(2000, 1500));
  constexpr int kClients = 4;
  std::array<HttpReply, kClients> replies;
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      Client own;
      replies[i] = own.Do("GET", Url("/api/assets/" + id + "/thumbnail"));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, replies[0].body);
  }
  EXPECT_EQ(server_.StoredThumbs(), std::vector<std::string>{id + "-v1.jpg"});
}

}  // namespace
}  // namespace kivo::testing
