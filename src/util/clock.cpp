#include "util/clock.h"

#include <cstdio>

namespace kivo {

std::string FormatTimestamp(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

std::string NowTimestamp() { return FormatTimestamp(std::time(nullptr)); }

bool ParseTimestamp(const std::string& text, std::time_t* out) {
  std::tm utc{};
  char z = 0;
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &utc.tm_year,
                  &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min,
                  &utc.tm_sec, &z, &n) != 7 ||
      z != 'Z' || static_cast<size_t>(n) != text.size()) {
    return false;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  *out = timegm(&utc);
  return true;
}

}  // namespace kivo
