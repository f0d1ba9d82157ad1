// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes. Declare it before the members that keep files open
// in it (a catalogue, a store), so that they are closed first.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace kivo::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kivo-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;  // ignored on purpose: only tidiness is lost
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes data to File(name), replacing it, and gives its path.
  std::string Write(std::string_view name, std::string_view data) const {
    std::string file = File(name);
    std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    return file;
  }

 private:
  std::string path_;
};

}  // namespace kivo::testing
