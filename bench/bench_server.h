// The kivo binary under measurement: started on a free loopback port with a
// fresh data directory (under parent, so it can be put on the disk being
// measured), its log discarded. Killed, and its directory removed, when the
// object goes. Readiness is the caller's to wait for (GET /healthz).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "free_port.h"

namespace kivo::bench {

class BenchServer {
 public:
  explicit BenchServer(const char* binary, const std::string& parent = "/tmp") {
    std::string tmpl = parent + "/kivo-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    const std::string addr = "127.0.0.1:" + std::to_string(testing::FreePort());
    base_ = "http://" + addr;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("KIVO_DATA_DIR", (dir_ + "/data").c_str(), 1);
      ::setenv("KIVO_ADDR", addr.c_str(), 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~BenchServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;  // Ignoring errors on purpose: only tidiness is lost.
    std::filesystem::remove_all(dir_, ec);
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& base() const { return base_; }  // "http://127.0.0.1:<port>"
  const std::string& dir() const { return dir_; }    // holds data/

 private:
  std::string dir_;
  std::string base_;
  pid_t pid_ = -1;
};

}  // namespace kivo::bench
