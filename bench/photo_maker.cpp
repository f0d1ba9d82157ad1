// Large, distinct JPEG photos for the thumbnail figures, made with libvips.
//
//   photo_maker <dir> <count> <width> <height> [quality]
//
// Writes <dir>/photo-000.jpg ... one per count, each width x height, at the
// given JPEG quality (default 88). Every photo is a different window of one
// picture: colour gradients across the whole picture under Gaussian noise
// (sigma 12 per band), which JPEG cannot squeeze much, so a 4000 x 3000
// photo weighs a few MB, as a camera's does. The picture is computed once,
// in memory; each photo then costs one JPEG encoding. Prints nothing;
// exits 1 with libvips' message on failure.
#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kNoiseSigma = 12;
constexpr int kDefaultQuality = 88;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "photo_maker: %s: %s\n", what.c_str(), vips_error_buffer());
  std::exit(1);
}

// Owns the images made on the way, each unref'd when the object goes.
class Images {
 public:
  Images() = default;
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;
  ~Images() {
    for (VipsImage* image : kept_) {
      if (image != nullptr) g_object_unref(image);
    }
  }
  // A slot for an operation's output; it stays in place while the object
  // lives (a deque never moves its elements when it grows at the end).
  VipsImage** Slot() { return &kept_.emplace_back(nullptr); }

 private:
  std::deque<VipsImage*> kept_;
};

// The whole picture, width x height, 3 bands of uchar, in memory: red
// grows to the right, green downwards, blue is constant, and each band
// has its own noise.
VipsImage* Picture(Images& images, int width, int height) {
  VipsImage* noise[3];
  for (int b = 0; b < 3; ++b) {
    VipsImage** out = images.Slot();
    if (vips_gaussnoise(out, width, height, "mean", 0.0, "sigma", kNoiseSigma, "seed", b + 1,
                        nullptr) != 0) {
      Die("noise");
    }
    noise[b] = *out;
  }
  VipsImage** joined = images.Slot();
  VipsImage** xy = images.Slot();
  VipsImage** ramps = images.Slot();
  VipsImage** ramps3 = images.Slot();
  VipsImage** sum = images.Slot();
  VipsImage** pixels = images.Slot();
  VipsImage* picture = nullptr;
  const double scale[] = {255.0 / width, 255.0 / height};
  const double offset[] = {0, 0};
  if (vips_bandjoin(noise, joined, 3, nullptr) != 0 || vips_xyz(xy, width, height, nullptr) != 0 ||
      vips_linear(*xy, ramps, scale, offset, 2, nullptr) != 0 ||
      vips_bandjoin_const1(*ramps, ramps3, 96, nullptr) != 0 ||
      vips_add(*ramps3, *joined, sum, nullptr) != 0 ||
      vips_cast(*sum, pixels, VIPS_FORMAT_UCHAR, nullptr) != 0 ||
      (picture = vips_image_copy_memory(*pixels)) == nullptr) {
    Die("picture");
  }
  *images.Slot() = picture;
  return picture;
}

// Photo i: the window of picture shifted by i to the right and by a
// different amount downwards, so no two photos are alike.
void SavePhoto(VipsImage* picture, int i, int count, int width, int height, int quality,
               const std::string& dir) {
  VipsImage* window = nullptr;
  if (vips_extract_area(picture, &window, i, (i * 37) % count, width, height, nullptr) != 0) {
    Die("window");
  }
  char name[32];
  std::snprintf(name, sizeof name, "/photo-%03d.jpg", i);
  const int failed = vips_jpegsave(window, (dir + name).c_str(), "Q", quality, nullptr);
  g_object_unref(window);
  if (failed != 0) Die(dir + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: photo_maker <dir> <count> <width> <height> [quality]\n");
    return 2;
  }
  if (VIPS_INIT(argv[0]) != 0) Die("start libvips");
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const int quality = argc > 5 ? std::atoi(argv[5]) : kDefaultQuality;
  if (count < 1 || width < 1 || height < 1 || quality < 1 || quality > 100) {
    std::fprintf(stderr, "photo_maker: count, sizes and quality must be positive\n");
    return 2;
  }
  {
    Images images;
    VipsImage* picture = Picture(images, width + count, height + count);
    // One encoder per core: an encoding runs on one thread.
    const int workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (int i = w; i < count; i += workers) {
          SavePhoto(picture, i, count, width, height, quality, dir);
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  vips_shutdown();
  return 0;
}
