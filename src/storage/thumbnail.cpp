#include "storage/thumbnail.h"

#include <vips/vips.h>

#include <optional>
#include <string_view>

#include "storage/names.h"
#include "storage/video_frame.h"

namespace kivo::storage {

namespace {

// The loaders that may read a source (rule 1). Every other loader is
// blocked, ImageMagick's and the other "untrusted" ones first of all. A
// loader of this list that Debian's libvips lacks is simply not there.
constexpr std::string_view kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadSpng", "VipsForeignLoadNsgif",
    "VipsForeignLoadGif",  "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadSvg",
    "VipsForeignLoadPdf",  "VipsForeignLoadHeif",
};

// Worker threads per image: one thumbnail needs little parallelism, and
// requests already run on several threads.
constexpr int kVipsThreads = 1;
constexpr int kJpegQuality = 80;

// Owns one reference to a libvips object.
template <typename T>
class VipsRef {
 public:
  VipsRef() = default;
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  ~VipsRef() {
    if (p_ != nullptr) g_object_unref(p_);
  }
  T** out() { return &p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// libvips' error messages so far, taken: copied and cleared in one step
// under libvips' own lock. The buffer is shared by all threads, so a
// message may carry another thumbnail's words too; it only goes to the log.
std::string TakeVipsError() {
  char* taken = vips_error_buffer_copy();
  std::string message = taken != nullptr ? taken : "";
  g_free(taken);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message.empty() ? "libvips failed" : message;
}

ThumbnailResult Undecodable(std::string reason) {
  return {ThumbnailOutcome::kUndecodable, std::move(reason), {}};
}

// Reads only the header of source and checks its size (rule 2).
std::optional<ThumbnailResult> CheckHeader(const std::string& source) {
  VipsRef<VipsImage> header;
  *header.out() = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                           "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (header.get() == nullptr) return Undecodable(TakeVipsError());
  const uint64_t pixels = static_cast<uint64_t>(vips_image_get_width(header.get())) *
                          static_cast<uint64_t>(vips_image_get_page_height(header.get()));
  if (pixels > kMaxSourcePixels) {
    return Undecodable("image has " + std::to_string(pixels) + " pixels, at most " +
                       std::to_string(kMaxSourcePixels) + " are read");
  }
  return std::nullopt;
}

// The JPEG of a thumbnail already shrunk to size.
Result<std::string> EncodeJpeg(VipsImage* image) {
  VipsRef<VipsImage> flat;
  if (vips_image_hasalpha(image)) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int failed = vips_flatten(image, flat.out(), "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (failed != 0) return Fail(TakeVipsError());
    image = flat.get();
  }
  void* bytes = nullptr;
  size_t size = 0;
  if (vips_jpegsave_buffer(image, &bytes, &size, "Q", kJpegQuality, "strip", TRUE,
                           "optimize_coding", TRUE, nullptr) != 0) {
    return Fail(TakeVipsError());
  }
  std::string jpeg(static_cast<const char*>(bytes), size);
  g_free(bytes);
  return jpeg;
}

// The thumbnail of the image file at source, as a JPEG.
Result<std::string> EncodeFile(const std::string& source) {
  VipsRef<VipsImage> small;
  if (vips_thumbnail(source.c_str(), small.out(), kThumbnailEdge, "height", kThumbnailEdge, "size",
                     VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_TRUNCATED, "export_profile", "srgb",
                     nullptr) != 0) {
    return Fail(TakeVipsError());
  }
  return EncodeJpeg(small.get());
}

// The thumbnail of the PNG in png, as a JPEG.
Result<std::string> EncodePng(std::string_view png) {
  VipsRef<VipsImage> small;
  if (vips_thumbnail_buffer(const_cast<char*>(png.data()), png.size(), small.out(), kThumbnailEdge,
                            "height", kThumbnailEdge, "size", VIPS_SIZE_DOWN, "fail_on",
                            VIPS_FAIL_ON_TRUNCATED, "export_profile", "srgb", nullptr) != 0) {
    return Fail(TakeVipsError());
  }
  return EncodeJpeg(small.get());
}

ThumbnailResult Made(std::string jpeg) {
  return ThumbnailResult{ThumbnailOutcome::kMade, {}, std::move(jpeg)};
}

ThumbnailResult FromImage(const std::string& source) {
  if (vips_foreign_find_load(source.c_str()) == nullptr) {
    return ThumbnailResult{ThumbnailOutcome::kNotAnImage, TakeVipsError(), {}};
  }
  if (auto refused = CheckHeader(source)) return *refused;
  auto jpeg = EncodeFile(source);
  if (!jpeg) return Undecodable(jpeg.error().message());
  return Made(std::move(*jpeg));
}

ThumbnailResult FromMedia(const std::string& source, MediaKind kind) {
  Frame frame = ExtractFrame(source, kind);
  if (frame.png.empty()) return ThumbnailResult{ThumbnailOutcome::kNotAnImage, frame.reason, {}};
  auto jpeg = EncodePng(frame.png);
  if (!jpeg) return Undecodable(jpeg.error().message());
  return Made(std::move(*jpeg));
}

}  // namespace

Status StartThumbnails(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) return Fail("start libvips: " + TakeVipsError());
  vips_concurrency_set(kVipsThreads);
  // Nothing is kept between thumbnails: each source is read once.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (std::string_view loader : kAllowedLoaders) {
    vips_operation_block_set(std::string(loader).c_str(), FALSE);
  }
  return {};
}

ThumbnailResult MakeThumbnail(const std::string& source) {
  const std::string category = Category(source);
  if (category == "video") return FromMedia(source, MediaKind::kVideo);
  if (category == "audio") return FromMedia(source, MediaKind::kAudio);
  if (category == "3d" || category == "dxf" || category == "cnc") {
    return ThumbnailResult{ThumbnailOutcome::kNotAnImage, "drawn by the browser", {}};
  }
  return FromImage(source);
}

ThumbnailResult MakeThumbnailFromPng(std::string_view png) {
  using namespace std::string_view_literals;
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n"sv;
  // The empty IEND chunk that ends every PNG: libpng reads a PNG cut short
  // as if the rest were blank, so only this tells that it is whole.
  constexpr std::string_view kEnd = "\0\0\0\0IEND\xae\x42\x60\x82"sv;
  if (png.size() > kMaxPngBytes) return Undecodable("thumbnail larger than 2 MiB");
  if (!png.starts_with(kSignature) || !png.ends_with(kEnd)) {
    return Undecodable("thumbnail must be a PNG image");
  }
  VipsRef<VipsImage> header;
  *header.out() = vips_image_new_from_buffer(png.data(), png.size(), "", "fail_on",
                                             VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (header.get() == nullptr) {
    TakeVipsError();
    return Undecodable("thumbnail must be a PNG image");
  }
  if (vips_image_get_width(header.get()) > kMaxPngEdge ||
      vips_image_get_height(header.get()) > kMaxPngEdge) {
    return Undecodable("thumbnail larger than 2048 px");
  }
  auto jpeg = EncodePng(png);
  if (!jpeg) return Undecodable("thumbnail must be a PNG image");
  return Made(std::move(*jpeg));
}

}  // namespace kivo::storage
