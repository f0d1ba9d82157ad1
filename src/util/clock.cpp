/*
 * Turns a time into UTC text; gmtime_r fills a local struct, so threads share no state.
 */
#include "util/clock.h"

#include <ctime>

namespace kivo {

std::string FormatTimestamp(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

std::string NowTimestamp() {
  return FormatTimestamp(std::time(nullptr));
}

}  // namespace kivo
