// Measures the metadata reader on a binary STL of a million triangles (a
// closed sphere, so the closedness check runs in full) next to dd reading
// the same file, both from the page cache, best of five runs each.
//
//   metadata_bench [dir]   (default /tmp; writes and removes one file there)
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "metadata/metadata.h"
#include "util/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void PutFloat(std::string& s, double v) {
  const float f = static_cast<float>(v);
  char b[4];
  std::memcpy(b, &f, 4);
  s.append(b, 4);
}

// rings * segments * 2 - 2 * segments triangles, all edges shared twice.
std::string Sphere(int rings, int segments) {
  auto point = [&](int i, int j) -> std::array<double, 3> {
    // Each pole is one exact point: the computed sin(pi) is not quite 0, so the last ring would
    // otherwise split into slightly different vertices.
    if (i == 0) return {0, 0, 50};
    if (i == rings) return {0, 0, -50};
    // The modulo makes column number segments reuse column 0's angle, so the vertices along the
    // seam match bit for bit and the surface closes.
    const double t = std::numbers::pi * i / rings,
                 p = 2 * std::numbers::pi * (j % segments) / segments;
    return {50 * std::sin(t) * std::cos(p), 50 * std::sin(t) * std::sin(p), 50 * std::cos(t)};
  };
  std::string s(80, ' ');
  // For 501 rings and 1000 segments this is 2 * 1000 * 500 = 1,000,000; it must equal the number
  // of tri calls below.
  const uint32_t count = static_cast<uint32_t>(2 * segments * (rings - 1));
  s.append(reinterpret_cast<const char*>(&count), 4);
  auto tri = [&](std::array<double, 3> a, std::array<double, 3> b, std::array<double, 3> c) {
    // One record is 50 bytes: a zero normal (12), three vertices (36) and a zero attribute count
    // (2).
    for (int k = 0; k < 3; ++k) PutFloat(s, 0);
    for (const auto& v : {a, b, c}) {
      for (double x : v) PutFloat(s, x);
    }
    s.append(2, '\0');
  };
  for (int j = 0; j < segments; ++j) tri(point(0, 0), point(1, j), point(1, j + 1));
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      tri(point(i, j), point(i + 1, j), point(i + 1, j + 1));
      tri(point(i, j), point(i + 1, j + 1), point(i, j + 1));
    }
  }
  // The ring points come in reverse order of j here, so the bottom cap faces outwards like the
  // rest and shared edges run in opposite directions.
  for (int j = 0; j < segments; ++j)
    tri(point(rings, 0), point(rings - 1, j + 1), point(rings - 1, j));
  return s;
}

// Keeps the fastest of five runs, since other load on the machine can only add time.
template <typename F>
double BestSeconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/kivo-metadata-bench.stl";
  {
    const std::string stl = Sphere(501, 1000);
    // The temporary stream closes at the end of this statement, so the file is flushed before it
    // is read; the block then frees the 50 MB string ahead of the timing.
    std::ofstream(path, std::ios::binary)
        .write(stl.data(), static_cast<std::streamsize>(stl.size()));
  }
  kivo::metadata::Reading r;
  const double read = BestSeconds([&] { r = kivo::metadata::ReadMetadata(path, "stl"); });
  const double dd = BestSeconds([&] {
    // The time includes starting the dd process, not just its copying.
    auto run = kivo::RunChild({"/bin/dd", "if=" + path, "of=/dev/null", "bs=1M"}, {});
    if (!run || run->exit_status != 0) std::fprintf(stderr, "dd failed\n");
  });
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  std::printf(
      "binary STL, %s triangles, %.1f MB: ReadMetadata %.0f ms; dd bs=1M %.0f ms; ratio %.1f\n",
      r.fields.ToJson()["triangles"].dump().c_str(), static_cast<double>(size) / 1e6, read * 1e3,
      dd * 1e3, read / dd);
  std::printf("fields: %s%s%s\n", r.fields.ToJson().dump().c_str(),
              r.problem.empty() ? "" : "; problem: ", r.problem.c_str());
  return r.problem.empty() ? 0 : 1;
}
