// How a fuzz target reports a broken invariant: what broke, and the input
// with every byte that is not printable ASCII as a C escape (an input may
// hold NULs, which would end it if printed as text), then an abort.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kivo::fuzz {

[[noreturn]] inline void Die(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput (C escapes): \"", what);
  for (unsigned char c : input.substr(0, 2000)) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

}  // namespace kivo::fuzz
