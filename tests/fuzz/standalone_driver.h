// The standalone fuzz driver, for builds without libFuzzer (g++): replays a
// seed corpus and a fixed number of deterministic pseudo-random mutations of
// it through the target's LLVMFuzzerTestOneInput, so every run of a fuzz
// ctest tries the same inputs. A target includes this under
// KIVO_FUZZ_STANDALONE and calls RunStandalone from its main with a
// dictionary of pieces that matter to its format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kivo::fuzz {

inline uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() { return state_ = Mix(state_); }
  size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t state_;
};

std::string Mutate(std::string s, Rng& rng, const char* const* dictionary, size_t words) {
  size_t ops = 1 + rng.Below(4);
  for (size_t i = 0; i < ops; ++i) {
    size_t pos = rng.Below(s.size() + 1);
    switch (rng.Below(7)) {
      case 0:  // replace a byte
        if (!s.empty()) s[rng.Below(s.size())] = static_cast<char>(rng.Next());
        break;
      case 1:  // insert a random byte
        s.insert(pos, 1, static_cast<char>(rng.Next()));
        break;
      case 2:  // insert a piece of the format
      case 3: s.insert(pos, dictionary[rng.Below(words)]); break;
      case 4:  // delete a range
        s.erase(pos, 1 + rng.Below(16));
        break;
      case 5: {  // duplicate a range
        std::string piece = s.substr(pos, 1 + rng.Below(64));
        s.insert(rng.Below(s.size() + 1), piece);
        break;
      }
      case 6:  // truncate
        s.resize(pos);
        break;
    }
  }
  return s;
}

// Replays every seed in the corpus directory argv[1], then argv[2]
// (default 200) deterministic mutations of them, through
// LLVMFuzzerTestOneInput. Gives the exit status for main.
inline int RunStandalone(int argc, char** argv, const char* const* dictionary, size_t words) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus-dir> [mutations]\n", argv[0]);
    return 2;
  }
  long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;

  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  if (ec || paths.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 2;
  }
  std::sort(paths.begin(), paths.end());  // same order, same mutations, every run

  std::vector<std::string> seeds;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    seeds.push_back(text.str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seeds.back().data()),
                           seeds.back().size());
  }

  // Half the time the previous input is mutated again, so some inputs are
  // many mutations away from their seed.
  Rng rng(0x6b69766f);
  std::string input;
  for (long i = 0; i < mutations; ++i) {
    bool chain = !input.empty() && input.size() < 8192 && rng.Below(2) == 0;
    input = Mutate(chain ? input : seeds[rng.Below(seeds.size())], rng, dictionary, words);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%zu seeds and %ld mutations passed\n", seeds.size(), mutations);
  return 0;
}
}  // namespace kivo::fuzz
