/*
 * Builds each line in full before taking the lock and writes it in one go, so lines logged by
 * several threads do not mix.
 */
#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace kivo {

void LogLine(std::string_view message) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LogFatal(std::string_view message) {
  LogLine(message);
  // _exit flushes no stdio buffers; the line is out because LogLine flushed it.
  _exit(1);
}

}  // namespace kivo
