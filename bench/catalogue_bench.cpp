// Latency of catalogue reads while edits go on, measured from a second
// process over loopback.
//
//   catalogue_bench <kivo binary> [seconds] [readers] [writers] [data dir parent]
//
// Starts the binary on a free loopback port with a fresh data directory
// (under /tmp unless a parent is given: put it on the disk the library will
// live on, since every commit is synced), uploads 200 small assets with
// tags, then runs for the given time (default 10 s):
//   - readers (default 16) that each loop over GET /api/assets/{id} (three
//     in four) and GET /api/assets?tag=... (one in four);
//   - writers (default 8) that each loop over PATCH /api/assets/{id} with a
//     description, a tag list and a project list.
// Prints the request rate and the 50th, 99th percentile and largest latency
// of reads and of writes, how many requests did not answer 200, and the
// size the write-ahead log grew to.
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAssets = 200;
constexpr int kTags = 10;

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request on a keep-alive handle; the status (0 when the transfer
// failed) and the body.
long Do(CURL* curl, const std::string& method, const std::string& url, const std::string& body,
        std::string* reply) {
  reply->clear();
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  long status = 0;
  if (curl_easy_perform(curl) != CURLE_OK) return 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string Upload(CURL* curl, const std::string& base, int n) {
  curl_easy_reset(curl);
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  curl_mime_filename(part, ("asset" + std::to_string(n) + ".png").c_str());
  curl_mime_data(part, "bytes", CURL_ZERO_TERMINATED);
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/api/assets").c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_perform(curl);
  curl_mime_free(mime);
  auto at = reply.find("\"id\":\"");
  return at == std::string::npos ? "" : reply.substr(at + 6, 36);
}

// Latencies of one kind of request, gathered from many threads.
struct Samples {
  std::mutex mu;
  std::vector<double> ms;
  std::atomic<long> failed{0};

  void Add(const std::vector<double>& own) {
    std::lock_guard<std::mutex> lock(mu);
    ms.insert(ms.end(), own.begin(), own.end());
  }
  void Print(const char* what, double seconds) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
      return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
    };
    std::printf(
        "%-7s %7zu requests %8.0f req/s  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  "
        "(%ld not 200)\n",
        what, ms.size(), ms.size() / seconds, at(0.50), at(0.99), ms.empty() ? 0.0 : ms.back(),
        failed.load());
  }
};

// Runs step(curl, round) on its own keep-alive handle until end, timing each.
template <typename Step>
void Loop(Clock::time_point end, Samples& samples, unsigned seed, Step step) {
  CURL* curl = curl_easy_init();
  std::vector<double> own;
  for (unsigned round = seed; Clock::now() < end; round += 7) {
    auto start = Clock::now();
    if (!step(curl, round)) ++samples.failed;
    own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  curl_easy_cleanup(curl);
  samples.Add(own);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <kivo binary> [seconds] [readers] [writers] [dir]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  const int readers = argc > 3 ? std::atoi(argv[3]) : 16;
  const int writers = argc > 4 ? std::atoi(argv[4]) : 8;
  const kivo::bench::BenchServer server(argv[1], argc > 5 ? argv[5] : "/tmp");
  const std::string& base = server.base();
  const std::string& dir = server.dir();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* setup = curl_easy_init();
  std::string reply;
  for (int i = 0; i < 500 && Do(setup, "GET", base + "/healthz", "", &reply) != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Do(setup, "POST", base + "/api/projects", R"({"name":"bench"})", &reply);
  auto at = reply.find("\"id\":\"");
  const std::string project = at == std::string::npos ? "" : reply.substr(at + 6, 36);
  std::vector<std::string> ids;
  for (int i = 0; i < kAssets; ++i) {
    std::string id = Upload(setup, base, i);
    if (id.empty()) continue;
    Do(setup, "PATCH", base + "/api/assets/" + id,
       R"({"tags":["tag)" + std::to_string(i % kTags) + R"("]})", &reply);
    ids.push_back(id);
  }
  curl_easy_cleanup(setup);
  if (ids.empty()) {
    std::fprintf(stderr, "no asset could be uploaded\n");
    return 1;
  }
  std::printf("%zu assets, %d readers, %d writers, %.0f s\n", ids.size(), readers, writers,
              seconds);

  Samples reads, writes;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      Loop(end, reads, r, [&](CURL* curl, unsigned round) {
        std::string body;
        const std::string url = round % 4 == 0
                                    ? base + "/api/assets?tag=tag" + std::to_string(round % kTags)
                                    : base + "/api/assets/" + ids[round % ids.size()];
        return Do(curl, "GET", url, "", &body) == 200;
      });
    });
  }
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      Loop(end, writes, w, [&](CURL* curl, unsigned round) {
        std::string body;
        const std::string patch = R"({"description":"round )" + std::to_string(round) +
                                  R"(","tags":["tag)" + std::to_string(round % kTags) +
                                  R"(","bench"],"project_ids":[")" + project + R"("]})";
        return Do(curl, "PATCH", base + "/api/assets/" + ids[round % ids.size()], patch, &body) ==
               200;
      });
    });
  }
  for (auto& t : threads) t.join();
  reads.Print("reads", seconds);
  writes.Print("writes", seconds);
  std::error_code ec;
  auto wal = std::filesystem::file_size(dir + "/data/kivo.db-wal", ec);
  std::printf("write-ahead log at the end: %.1f MiB\n", ec ? 0.0 : wal / 1048576.0);
  return 0;
}
