// A mixed load against one or more kivo nodes that serve one library, from
// a second process over loopback: the load generator of bench/run.sh's
// row on one node against two.
//
//   nodes_bench <seconds> <clients> <base URL>...
//
// Reads the ids of up to kAssets assets (GET /api/assets?limit=) through
// the first URL and uploads what is missing of that many, untimed. Then
// runs clients threads for the given time, client t on URL t % count with
// one keep-alive connection, each looping over a mix of requests:
//   - one in ten: POST /api/assets of a new kFileBytes file (distinct bytes,
//     application/octet-stream, so no thumbnail is drawn);
//   - five in ten: GET /api/assets/{id}, and four in ten: GET
//     /api/assets/{id}/file, of one of the assets read at the start.
// Prints one line of key=value figures: requests (2xx answers), rate
// (2xx answers per second), the count and rate of each kind, the 50th and
// 99th percentile latency in ms, and failed (non-2xx or no answer). Then
// deletes the assets it uploaded, untimed.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAssets = 200;
constexpr size_t kFileBytes = 16 << 10;

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A GET (or another method without a body) on a keep-alive handle; the
// status (0 when the transfer failed).
long Get(CURL* curl, const std::string& url, std::string* reply, const char* method = "GET") {
  reply->clear();
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
  long status = 0;
  if (curl_easy_perform(curl) != CURLE_OK) return 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// POST /api/assets of bytes as name; the status, and the reply in *reply.
long Upload(CURL* curl, const std::string& base, const std::string& name, const std::string& bytes,
            std::string* reply) {
  reply->clear();
  curl_easy_reset(curl);
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  curl_mime_filename(part, name.c_str());
  curl_mime_type(part, "application/octet-stream");
  curl_mime_data(part, bytes.data(), bytes.size());
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, (base + "/api/assets").c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_mime_free(mime);
  return status;
}

// kFileBytes that no other call with another (client, round) gives.
std::string FileBytes(int client, unsigned round) {
  std::string bytes = "nodes_bench " + std::to_string(client) + " " + std::to_string(round) + "\n";
  bytes.resize(kFileBytes, '.');
  return bytes;
}

// The "id" values of a JSON array of assets, in order.
std::vector<std::string> Ids(const std::string& json) {
  std::vector<std::string> ids;
  const std::string key = "\"id\":\"";
  for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    ids.push_back(json.substr(at + key.size(), 36));
  }
  return ids;
}

struct Counts {
  long uploads = 0, reads = 0, files = 0, failed = 0;
  std::vector<double> ms;
  std::vector<std::string> made;  // the ids of the uploads
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <seconds> <clients> <base URL>...\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int clients = std::max(1, std::atoi(argv[2]));
  const std::vector<std::string> urls(argv + 3, argv + argc);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The assets to read: those of the library's first page, made up to
  // kAssets by uploads.
  CURL* setup = curl_easy_init();
  std::string reply;
  if (Get(setup, urls[0] + "/api/assets?limit=" + std::to_string(kAssets), &reply) != 200) {
    std::fprintf(stderr, "GET %s/api/assets failed\n", urls[0].c_str());
    return 1;
  }
  std::vector<std::string> ids = Ids(reply);
  for (int i = static_cast<int>(ids.size()); i < kAssets; ++i) {
    if (Upload(setup, urls[0], "seed.bin", FileBytes(-1, unsigned(i)), &reply) != 201) {
      std::fprintf(stderr, "upload failed: %s\n", reply.c_str());
      return 1;
    }
    ids.push_back(Ids(reply).at(0));
  }
  curl_easy_cleanup(setup);

  std::mutex mu;
  Counts total;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string& base = urls[size_t(c) % urls.size()];
      CURL* curl = curl_easy_init();
      Counts own;
      std::string body;
      // A step of 7 through the rounds spreads the clients over the ids.
      for (unsigned round = unsigned(c) * 7919; Clock::now() < end; round += 7) {
        const auto t0 = Clock::now();
        const std::string& id = ids[round % ids.size()];
        long status;
        long* kind;
        if (round % 10 == 3) {
          status = Upload(curl, base, "load.bin", FileBytes(c, round), &body);
          if (status == 201) own.made.push_back(Ids(body).at(0));
          kind = &own.uploads;
        } else if (round % 2 == 0) {
          status = Get(curl, base + "/api/assets/" + id, &body);
          kind = &own.reads;
        } else {
          status = Get(curl, base + "/api/assets/" + id + "/file", &body);
          kind = &own.files;
        }
        if (status < 200 || status > 299) {
          ++own.failed;
          continue;
        }
        ++*kind;
        own.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      curl_easy_cleanup(curl);
      std::lock_guard lock(mu);
      total.uploads += own.uploads;
      total.reads += own.reads;
      total.files += own.files;
      total.failed += own.failed;
      total.ms.insert(total.ms.end(), own.ms.begin(), own.ms.end());
      total.made.insert(total.made.end(), own.made.begin(), own.made.end());
    });
  }
  for (auto& t : threads) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();

  // Untimed: the uploads go again, so that every run meets the same
  // library (s3rver slows down as its bucket fills).
  threads.clear();
  std::atomic<size_t> next{0};
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      CURL* curl = curl_easy_init();
      std::string body;
      for (size_t i = next++; i < total.made.size(); i = next++) {
        Get(curl, urls[size_t(c) % urls.size()] + "/api/assets/" + total.made[i], &body, "DELETE");
      }
      curl_easy_cleanup(curl);
    });
  }
  for (auto& t : threads) t.join();

  std::sort(total.ms.begin(), total.ms.end());
  auto at = [&](double q) {
    return total.ms.empty()
               ? 0.0
               : total.ms[std::min(total.ms.size() - 1, static_cast<size_t>(q * total.ms.size()))];
  };
  const long requests = total.uploads + total.reads + total.files;
  std::printf(
      "requests=%ld rate=%.0f uploads=%ld upload_rate=%.0f reads=%ld read_rate=%.0f files=%ld "
      "file_rate=%.0f p50_ms=%.2f p99_ms=%.2f failed=%ld\n",
      requests, requests / took, total.uploads, total.uploads / took, total.reads,
      total.reads / took, total.files, total.files / took, at(0.50), at(0.99), total.failed);
  return 0;
}
