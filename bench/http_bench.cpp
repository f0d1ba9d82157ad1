// Throughput and memory of a running kivo, measured from a second process
// over loopback.
//
//   http_bench <kivo binary> [seconds per run]
//
// Starts the binary on a free loopback port with a fresh data directory,
// then measures:
//   - GET /healthz and GET /css/app.css with 1 and 16 keep-alive clients;
//   - uploading a 512 MiB file (streamed from a generator, never held in
//     memory on this side), with the server's CPU time for it, and
//     downloading it again;
//   - the server's peak resident memory (VmHWM) after all of it.
// Prints one line per measurement; bench/README.md keeps the latest figures.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Discard(char*, size_t size, size_t n, void* counter) {
  *static_cast<size_t*>(counter) += size * n;
  return size * n;
}

bool Get(CURL* curl, const std::string& url, size_t* bytes) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, bytes);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  long status = 0;
  if (curl_easy_perform(curl) != CURLE_OK) return false;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status == 200;
}

void RequestRate(const std::string& url, int clients, double seconds) {
  std::atomic<long> done{0}, failed{0};
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      CURL* curl = curl_easy_init();
      size_t bytes = 0;
      while (Clock::now() < end) {
        if (Get(curl, url, &bytes)) ++done; else ++failed;
      }
      curl_easy_cleanup(curl);
    });
  }
  for (auto& t : threads) t.join();
  std::printf("GET %-40s clients=%-3d %9.0f req/s  (%ld failed)\n", url.substr(url.find('/', 8)).c_str(),
              clients, done / seconds, failed.load());
}

struct Generator {
  uint64_t left;
  static size_t Read(char* buf, size_t size, size_t n, void* self) {
    auto* g = static_cast<Generator*>(self);
    size_t want = std::min<uint64_t>(size * n, g->left);
    std::memset(buf, 'k', want);
    g->left -= want;
    return want;
  }
};

// CPU seconds (user and system) the process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends at the last ')': utime and
  // stime are the 12th and 13th of them.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Upload(const std::string& base, uint64_t size, pid_t server) {
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  Generator gen{size};
  curl_mime_name(part, "file");
  curl_mime_filename(part, "big.bin");
  curl_mime_data_cb(part, static_cast<curl_off_t>(size), Generator::Read, nullptr, nullptr, &gen);
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/api/assets").c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  auto start = Clock::now();
  double cpu_start = CpuSeconds(server);
  CURLcode rc = curl_easy_perform(curl);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = CpuSeconds(server) - cpu_start;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  std::printf("POST /api/assets %4llu MiB upload            %9.0f MiB/s  (status %ld, %s)\n",
              static_cast<unsigned long long>(size >> 20), (size >> 20) / secs, status,
              rc == CURLE_OK ? "ok" : curl_easy_strerror(rc));
  std::printf("  server CPU for the upload                %9.2f s per GiB\n",
              cpu / (static_cast<double>(size) / (1u << 30)));
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  auto at = reply.find("\"id\":\"");
  return at == std::string::npos ? "" : reply.substr(at + 6, 36);
}

long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <kivo binary> [seconds per run]\n", argv[0]);
    return 2;
  }
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const kivo::bench::BenchServer server(argv[1]);
  const std::string& base = server.base();
  const pid_t pid = server.pid();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    CURL* curl = curl_easy_init();
    size_t bytes = 0;
    for (int i = 0; i < 500 && !Get(curl, base + "/healthz", &bytes); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    curl_easy_cleanup(curl);
  }
  std::printf("kivo after start-up: peak RSS %ld KiB\n", PeakRssKiB(pid));
  for (const char* path : {"/healthz", "/css/app.css"}) {
    for (int clients : {1, 16}) RequestRate(base + path, clients, seconds);
  }
  std::string id = Upload(base, 512ull << 20, pid);
  if (!id.empty()) {
    CURL* curl = curl_easy_init();
    size_t bytes = 0;
    auto start = Clock::now();
    bool ok = Get(curl, base + "/api/assets/" + id + "/file", &bytes);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("GET /api/assets/{id}/file %4zu MiB download   %9.0f MiB/s  (%s)\n", bytes >> 20,
                (bytes >> 20) / secs, ok ? "ok" : "failed");
    curl_easy_cleanup(curl);
  }
  std::printf("kivo peak RSS after all runs: %ld KiB\n", PeakRssKiB(pid));
  return 0;
}
