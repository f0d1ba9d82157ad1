// An S3-compatible server on loopback for the tests of the object store:
// s3rver from node_modules, started through s3_server.cjs (beside this
// file) on a free port with a fresh data directory and one bucket, and
// stopped with it. The tests talk only the S3 protocol to it, so they hold
// for any compatible store; FailNext is the one request outside it, for
// making the store fail on purpose.
#pragma once

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "free_port.h"
#include "storage/s3_client.h"
#include "temp_dir.h"

extern char** environ;

namespace kivo::testing {

class S3Server {
 public:
  static constexpr const char* kBucket = "kivo-test";
  static constexpr const char* kAccessKeyId = "KIVOTESTKEY";
  static constexpr const char* kSecret = "kivo-test-secret-0123456789";

  // Starts the server and waits until it accepts requests; a failure is a
  // test failure (ok() is false then), with the server's own output.
  S3Server() {
    port_ = FreePort();
    std::string script = std::string(KIVO_SOURCE_DIR) + "/tests/support/s3_server.cjs";
    std::string log = dir_.File("server.log");
    std::string data = dir_.path() + "/data";
    // s3rver makes its continuation tokens with DES, which OpenSSL 3 keeps in
    // its legacy provider.
    std::vector<std::string> args = {KIVO_NODE,    "--openssl-legacy-provider",
                                     script,       std::to_string(port_),
                                     data,         kBucket,
                                     kAccessKeyId, kSecret};
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      ADD_FAILURE() << "start " << args[0] << ": " << std::strerror(rc);
      return;
    }
    // Blocks until the server says it listens, or until it ends (EOF).
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    ::close(out[0]);
    if (said != "ready\n") {
      std::stringstream err;
      err << std::ifstream(log).rdbuf();
      ADD_FAILURE() << "s3 server did not start (npm ci installs s3rver): " << err.str();
      return;
    }
    ok_ = true;
  }

  ~S3Server() {
    if (stdin_ >= 0) ::close(stdin_);  // the server ends when its input closes
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }

  // Settings for the bucket with the given key prefix ("" or ending in '/').
  s3::Settings Settings(std::string prefix = "") const {
    s3::Settings s;
    s.endpoint = "http://127.0.0.1:" + std::to_string(port_);
    s.bucket = kBucket;
    s.prefix = std::move(prefix);
    s.access_key_id = kAccessKeyId;
    s.secret = kSecret;
    s.path_style = true;
    s.connect_timeout_s = 5;
    // Retries keep their number but not their pauses, so a test that
    // makes calls fail stays fast.
    s.retry_backoff_ms = 1;
    return s;
  }

  // Makes the next count requests of the S3 operation op ("PutObject",
  // "UploadPartCopy", ...) fail as how says: "<status> <code>" for an S3
  // error reply (status 200 puts the Error in the body of a 200), "drop"
  // to close the connection without a reply, "cut" for a 200 whose body
  // stops short. It replaces what was armed for op before, and gives how
  // many of those faults were still left, or -1 when the server did not
  // take the request. FailNext(op, 0) disarms op.
  int FailNext(std::string_view op, int count, std::string_view how = "503 SlowDown") const {
    CURL* h = curl_easy_init();
    if (h == nullptr) return -1;
    auto escape = [&](std::string_view v) {
      char* e = curl_easy_escape(h, v.data(), int(v.size()));
      std::string out = e != nullptr ? e : "";
      curl_free(e);
      return out;
    };
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/_kivo/fail?op=" + escape(op) +
                      "&count=" + std::to_string(count) + "&how=" + escape(how);
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t n, size_t k, void* out) {
          static_cast<std::string*>(out)->append(d, n * k);
          return n * k;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status == 200 ? std::atoi(body.c_str()) : -1;
  }

  // The same with virtual-host addressing: "<bucket>.s3.localhost", which
  // libcurl resolves to loopback itself.
  s3::Settings VirtualHostSettings(std::string prefix = "") const {
    s3::Settings s = Settings(std::move(prefix));
    s.endpoint = "http://s3.localhost:" + std::to_string(port_);
    s.path_style = false;
    return s;
  }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ok_ = false;
};

}  // namespace kivo::testing
