// Two kivo processes on one PostgreSQL database and one bucket prefix,
// driven at once by clients that alternate between them: whatever the
// interleaving, the two nodes must serve one library, in which every 2xx
// reply has happened exactly once and no object is left that no row names.
//
// The op mix of each client is fixed (a seed per client); only the
// interleaving varies from run to run, and the checks hold for any.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivo_process.h"
#include "pg_server.h"
#include "s3_server.h"
#include "storage/names.h"

namespace kivo::testing {
namespace {

constexpr int kClients = 6;
constexpr int kOpsPerClient = 24;
constexpr int kSharedAssets = 3;  // every client adds versions to these, through both nodes

// One node: a kivo process on the shared database and bucket prefix, with a
// data directory of its own for its scratch copies.
class Node {
 public:
  Node(std::string name, std::string database_url, s3::Settings s3)
      : name_(std::move(name)), database_url_(std::move(database_url)), s3_(std::move(s3)) {}

  // Starts the process without waiting for it, so that both nodes meet a
  // fresh database at once.
  void Start() {
    port_ = FreePort();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    KivoProcess::Options options{dir_.path(), dir_.path() + "/data",
                                 "127.0.0.1:" + std::to_string(port_)};
    options.env = {{"KIVO_DATABASE_URL", database_url_},
                   {"KIVO_STORE_URL", "s3://" + s3_.bucket + "/" + s3_.prefix},
                   {"KIVO_S3_ENDPOINT", s3_.endpoint},
                   {"KIVO_S3_REGION", s3_.region},
                   {"AWS_ACCESS_KEY_ID", s3_.access_key_id},
                   {"AWS_SECRET_ACCESS_KEY", s3_.secret}};
    process_.reset();
    process_.emplace(std::move(options));
  }

  // Waits until the node answers. A port found free can be taken before
  // kivo binds it: then it exits at once and starts again on another.
  bool WaitReady() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (process_->WaitReady(url_)) return true;
      if (process_->Running() || Log().find("address already in use") == std::string::npos) {
        return false;
      }
      Start();
    }
    return false;
  }

  const std::string& url() const { return url_; }
  bool Running() { return process_ && process_->Running(); }
  std::string Log() const { return process_ ? process_->Log() : ""; }
  const std::string& name() const { return name_; }

 private:
  TempDir dir_;
  std::string name_;
  std::string database_url_;
  s3::Settings s3_;
  int port_ = 0;
  std::string url_;
  std::optional<KivoProcess> process_;
};

// The bytes of one upload or new version. Two in three are small PNGs, so
// that thumbnails are made (and must go with their versions); the rest are
// files no thumbnail is made of.
struct Payload {
  std::string name;
  std::string type;
  std::string bytes;
};

// A PNG chunk: length, type, data and the CRC-32 of type and data.
std::string PngChunk(std::string_view type, std::string_view data) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string body = std::string(type) + std::string(data);
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : body) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return be32(uint32_t(data.size())) + body + be32(~crc);
}

// An 8 x 8 RGB PNG of the given pixels (8 * 8 * 3 bytes), its image data
// one stored (uncompressed) deflate block: a valid file with no encoder.
std::string Png(const std::string& rgb) {
  constexpr int kSide = 8;
  std::string raw;
  for (int y = 0; y < kSide; ++y) raw += '\0' + rgb.substr(size_t(y * kSide * 3), kSide * 3);
  uint32_t a = 1, b = 0;  // Adler-32 of the raw rows
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint16_t len = uint16_t(raw.size());
  std::string zlib = {'\x78',         '\x01',     '\x01',         char(len),
                      char(len >> 8), char(~len), char(~len >> 8)};
  zlib += raw;
  const uint32_t adler = (b << 16) | a;
  zlib += std::string{char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)};
  const std::string header = {0, 0, 0, kSide, 0, 0, 0, kSide, 8, 2, 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", zlib) +
         PngChunk("IEND", "");
}

// Payload number i, distinct from every other: a PNG whose pixels spell i,
// or text that names it.
Payload MakePayload(int i) {
  const std::string n = std::to_string(i);
  if (i % 3 == 2) {
    return {"p" + n + ".bin", "application/octet-stream",
            "two nodes payload " + n + std::string(size_t(100 + i), '.')};
  }
  std::string rgb(8 * 8 * 3, '\0');
  for (size_t p = 0; p < rgb.size(); ++p) rgb[p] = char(i * 37 + int(p) * 11);
  rgb[0] = char(i);
  rgb[1] = char(i >> 8);
  return {"p" + n + ".png", "image/png", Png(rgb)};
}

// A 2xx reply that changed the library.
struct Write {
  enum Kind { kUpload, kNewVersion, kRestore, kDeleteVersion, kDeleteAsset };
  Kind kind;
  std::string asset;
  // kNewVersion and kRestore: the asset's number in the reply;
  // kDeleteVersion: the number deleted.
  int64_t version = 0;
  int64_t restored = 0;  // kRestore: the version made current again
  int payload = -1;      // kUpload and kNewVersion: what was sent
  std::string what;      // the request, for messages
};

// What the clients saw, shared by their threads.
class Journal {
 public:
  void Record(Write w) {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(w));
  }
  void Problem(std::string p) {
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(p));
  }
  // Read once the clients have finished.
  const std::vector<Write>& writes() const { return writes_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::mutex mutex_;
  std::vector<Write> writes_;
  std::vector<std::string> problems_;
};

std::string Describe(const std::string& what, const HttpReply& r) {
  return what + " answered " + std::to_string(r.status) + ": " + r.body.substr(0, 300);
}

class TwoNodes : public ::testing::Test {
 protected:
  // The API tests run again with KIVO_TEST_STORE=s3 and with
  // KIVO_TEST_CATALOGUE=pg; these are on the object store and PostgreSQL
  // in every run, so those runs would only repeat them.
  static bool OnOtherBackend() { return TestStoreIsS3() || TestCatalogueIsPg(); }

  static void SetUpTestSuite() {
    if (OnOtherBackend()) return;  // every test skips itself (SetUp)
    pg_ = new PgServer();
    s3_ = new S3Server();
  }
  static void TearDownTestSuite() {
    delete s3_;
    delete pg_;
    s3_ = nullptr;
    pg_ = nullptr;
  }

  void SetUp() override {
    if (OnOtherBackend()) GTEST_SKIP() << "on PostgreSQL and the object store in the plain run";
    ASSERT_TRUE(pg_->ok());
    ASSERT_TRUE(s3_->ok());
    static std::atomic<int> made{0};
    const int n = made++;
    auto db = pg_->CreateDatabase("two_nodes_" + std::to_string(n));
    ASSERT_TRUE(db) << db.error().message();
    bucket_ = s3_->Settings("two-nodes-" + std::to_string(::getpid()) + "-" + std::to_string(n) +
                            "/");
    nodes_[0].emplace("A", *db, bucket_);
    nodes_[1].emplace("B", *db, bucket_);
    nodes_[0]->Start();
    nodes_[1]->Start();
    for (auto& node : nodes_) ASSERT_TRUE(node->WaitReady()) << "node " << node->name();
  }

  void TearDown() override {
    if (HasFailure() && nodes_[0]) ADD_FAILURE() << "what the nodes logged:\n" << Logs();
  }

  std::string Logs() const {
    std::string out;
    for (const auto& node : nodes_) {
      if (node) out += "---- node " + node->name() + " ----\n" + node->Log();
    }
    return out + "---- postgres ----\n" + (pg_ != nullptr ? pg_->log() : "");
  }

  const std::string& Url(int node) const { return nodes_[node]->url(); }

  // The objects under files/ or thumbs/ of the nodes' prefix, by name.
  std::set<std::string> Objects(const std::string& space) const {
    std::set<std::string> names;
    const std::string under = space + "/";
    auto listed = s3::Client(bucket_).List(under, [&](const s3::ListEntry& e) {
      names.insert(e.key.substr(under.size()));
      return Status{};
    });
    if (!listed) ADD_FAILURE() << listed.error().message();
    return names;
  }

  static PgServer* pg_;
  static S3Server* s3_;
  s3::Settings bucket_;
  std::optional<Node> nodes_[2];
};

PgServer* TwoNodes::pg_ = nullptr;
S3Server* TwoNodes::s3_ = nullptr;

// One client: kOpsPerClient requests, each to the node after the one
// before, against its own assets and the shared ones. After each write to
// an asset of its own (which no other client touches) it reads the result
// back through the other node at once.
void RunClient(int c, const std::vector<std::string>& urls, const std::vector<std::string>& shared,
               const std::vector<Payload>& payloads, Journal& journal) {
  std::mt19937 rng(static_cast<unsigned>(1000 + c));
  Client clients[2];
  std::vector<std::string> own;
  auto pick = [&rng](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  auto version_of = [](const HttpReply& r) -> int64_t {
    const auto j = ParseJSON(r.body);
    return j.is_object() && j.contains("version") && j["version"].is_number_integer()
               ? j["version"].get<int64_t>()
               : -1;
  };
  // Reads path through node n and checks it answers status (and bytes, when given).
  auto expect = [&](int n, const std::string& path, long status,
                    const std::optional<std::string>& bytes, const std::string& after) {
    HttpReply r = clients[n].Do("GET", urls[n] + path);
    if (r.status != status || (bytes && r.body != *bytes)) {
      journal.Problem("after " + after + ", GET " + path + " through node " + "AB"[n] +
                      " answered " + std::to_string(r.status) +
                      (bytes && r.status == status ? " with other bytes" : ""));
    }
  };

  // The asset's record through node n must carry version v.
  auto expect_version = [&](int n, const std::string& id, int64_t v, const std::string& after) {
    HttpReply r = clients[n].Do("GET", urls[n] + "/api/assets/" + id);
    if (r.status != 200 || version_of(r) != v) {
      journal.Problem("after " + after + ", GET /api/assets/" + id + " through node " + "AB"[n] +
                      " answered " + std::to_string(r.status) + " with version " +
                      std::to_string(version_of(r)) + ", not " + std::to_string(v));
    }
  };

  // The share of each kind of request, in percent; a client with no asset
  // of its own uploads, and one with a single asset keeps it.
  enum Op {
    kUpload,
    kSharedVersion,
    kOwnVersion,
    kSharedRestore,
    kOwnRestore,
    kOwnVersionDelete,
    kSharedVersionDelete,
    kAssetDelete
  };
  constexpr std::pair<Op, int> kMix[] = {
      {kUpload, 20},     {kSharedVersion, 25},   {kOwnVersion, 13},         {kSharedRestore, 12},
      {kOwnRestore, 10}, {kOwnVersionDelete, 7}, {kSharedVersionDelete, 8}, {kAssetDelete, 5}};
  auto next_op = [&] {
    int roll = std::uniform_int_distribution<int>(0, 99)(rng);
    for (const auto& [op, share] : kMix) {
      if (roll < share) return op;
      roll -= share;
    }
    return kUpload;
  };

  for (int i = 0; i < kOpsPerClient; ++i) {
    const int n = (c + i) % 2, other = 1 - n;
    const int payload = c * kOpsPerClient + i;
    const Payload& p = payloads[size_t(kSharedAssets + payload)];
    Op op = next_op();
    if (own.empty() || (op == kAssetDelete && own.size() == 1)) op = kUpload;
    const bool mine = op != kSharedVersion && op != kSharedRestore && op != kSharedVersionDelete;
    const std::string node = std::string(" through node ") + "AB"[n];

    if (op == kUpload) {
      const std::string what = "upload of " + p.name + node;
      HttpReply r = PostFile(clients[n], urls[n] + "/api/assets", p.name, p.bytes, p.type);
      const auto j = ParseJSON(r.body);
      if (r.status != 201 || !j.is_object() || !j["id"].is_string()) {
        journal.Problem(Describe(what, r));
        continue;
      }
      const std::string id = j["id"];
      journal.Record({Write::kUpload, id, 1, 0, payload, what});
      own.push_back(id);
      expect_version(other, id, 1, what);
      expect(other, "/api/assets/" + id + "/file", 200, p.bytes, what);
    } else if (op == kAssetDelete) {
      const std::string id = pick(own);
      const std::string what = "delete of asset " + id + node;
      HttpReply r = clients[n].Do("DELETE", urls[n] + "/api/assets/" + id);
      if (r.status != 204) {
        journal.Problem(Describe(what, r));
        continue;
      }
      journal.Record({Write::kDeleteAsset, id, 0, 0, -1, what});
      own.erase(std::find(own.begin(), own.end(), id));
      expect(other, "/api/assets/" + id, 404, std::nullopt, what);
    } else if (op == kSharedVersion || op == kOwnVersion) {
      const std::string id = pick(mine ? own : shared);
      const std::string what = "new version " + p.name + " of " + id + node;
      HttpReply r = PostFile(clients[n], urls[n] + "/api/assets/" + id + "/versions", p.name,
                             p.bytes, p.type);
      const int64_t v = version_of(r);
      if (r.status != 201 || v < 2) {
        journal.Problem(Describe(what, r));
        continue;
      }
      journal.Record({Write::kNewVersion, id, v, 0, payload, what});
      if (mine) {
        expect_version(other, id, v, what);
        expect(other, "/api/assets/" + id + "/file", 200, p.bytes, what);
        expect(other, "/api/assets/" + id + "/versions/" + std::to_string(v - 1) + "/file", 200,
               std::nullopt, what);
      }
    } else {
      // Restore or delete one of the versions that the other node lists.
      const std::string id = pick(mine ? own : shared);
      HttpReply listed = clients[other].Do("GET", urls[other] + "/api/assets/" + id + "/versions");
      const auto versions = ParseJSON(listed.body);
      if (listed.status != 200 || !(versions.is_array() || versions.is_null())) {
        journal.Problem(Describe("GET versions of " + id, listed));
        continue;
      }
      if (versions.is_null() || versions.empty()) continue;
      const auto& chosen =
          versions[std::uniform_int_distribution<size_t>(0, versions.size() - 1)(rng)];
      const int64_t number = chosen.value("version", int64_t{-1});
      const std::string base = "/api/assets/" + id + "/versions/" + std::to_string(number);
      const bool restore = op == kSharedRestore || op == kOwnRestore;
      const std::string what = std::string(restore ? "restore" : "delete") + " of version " +
                               std::to_string(number) + " of " + id + node;
      std::optional<std::string> old_bytes;
      if (mine) old_bytes = clients[other].Do("GET", urls[other] + base + "/file").body;
      HttpReply r = restore ? clients[n].Do("POST", urls[n] + base + "/restore")
                            : clients[n].Do("DELETE", urls[n] + base);
      // Another client may have deleted a version of a shared asset first.
      if (r.status == 404 && !mine) continue;
      if (restore) {
        const int64_t v = version_of(r);
        if (r.status != 200 || v < 2) {
          journal.Problem(Describe(what, r));
          continue;
        }
        journal.Record({Write::kRestore, id, v, number, -1, what});
        if (mine) {
          expect_version(other, id, v, what);
          expect(other, "/api/assets/" + id + "/file", 200, old_bytes, what);
        }
      } else {
        if (r.status != 204) {
          journal.Problem(Describe(what, r));
          continue;
        }
        journal.Record({Write::kDeleteVersion, id, number, 0, -1, what});
        if (mine) expect(other, base + "/file", 404, std::nullopt, what);
      }
    }
  }
}

// What the journal says an asset must be at the end.
struct Expected {
  bool deleted = false;
  // Every number from 2 to the current one, each given by exactly one
  // reply: a new version or a restore. Rows of versions the asset had.
  std::map<int64_t, const Write*> made;
  std::map<int64_t, int> deletions;  // version -> 204s
  int upload = -1;                   // the payload of version 1
};

TEST_F(TwoNodes, ClientsOfBothNodesSeeOneLibraryWithNoStrayObjects) {
  const std::vector<std::string> urls = {Url(0), Url(1)};
  std::vector<Payload> payloads;
  for (int i = 0; i < kSharedAssets + kClients * kOpsPerClient; ++i) {
    payloads.push_back(MakePayload(i));
  }

  Journal journal;
  std::vector<std::string> shared;
  {
    Client client;
    for (int s = 0; s < kSharedAssets; ++s) {
      const Payload& p = payloads[size_t(s)];
      HttpReply r = PostFile(client, urls[size_t(s % 2)] + "/api/assets", p.name, p.bytes, p.type);
      ASSERT_EQ(r.status, 201) << r.body;
      shared.push_back(ParseJSON(r.body)["id"]);
      journal.Record({Write::kUpload, shared.back(), 1, 0, -1 - s, "upload of shared " + p.name});
    }
  }
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back(RunClient, c, std::cref(urls), std::cref(shared), std::cref(payloads),
                         std::ref(journal));
  }
  for (auto& t : threads) t.join();

  for (const auto& p : journal.problems()) ADD_FAILURE() << p;
  for (int n = 0; n < 2; ++n)
    ASSERT_TRUE(nodes_[size_t(n)]->Running()) << "node "
                                              << "AB"[n];

  // The journal, asset by asset. A payload index below 0 is shared asset
  // -1 - index's first file.
  auto bytes_of = [&](int payload) -> const std::string& {
    return payload < 0 ? payloads[size_t(-1 - payload)].bytes
                       : payloads[size_t(kSharedAssets + payload)].bytes;
  };
  std::map<std::string, Expected> expected;
  for (const Write& w : journal.writes()) {
    Expected& e = expected[w.asset];
    switch (w.kind) {
      case Write::kUpload: e.upload = w.payload; break;
      case Write::kNewVersion:
      case Write::kRestore:
        if (!e.made.emplace(w.version, &w).second) {
          ADD_FAILURE() << "two replies made version " << w.version << " of " << w.asset << ": "
                        << e.made[w.version]->what << ", and " << w.what;
        }
        break;
      case Write::kDeleteVersion:
        if (++e.deletions[w.version] > 1) {
          ADD_FAILURE() << "version " << w.version << " of " << w.asset << " deleted twice";
        }
        break;
      case Write::kDeleteAsset: e.deleted = true; break;
    }
  }

  std::set<std::string> named_files, allowed_thumbs, alive;
  for (const auto& [id, e] : expected) {
    SCOPED_TRACE("asset " + id);
    if (e.deleted) {
      for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(Client().Do("GET", urls[size_t(n)] + "/api/assets/" + id).status, 404) << "node "
                                                                                         << "AB"[n];
      }
      continue;
    }
    alive.insert(id);
    // Numbers 2 to current, each once; the bytes of each follow from the
    // reply that made it.
    const int64_t current = 1 + static_cast<int64_t>(e.made.size());
    std::map<int64_t, std::string> bytes_at = {{1, bytes_of(e.upload)}};
    for (const auto& [v, w] : e.made) {
      if (v != static_cast<int64_t>(bytes_at.size()) + 1) {
        ADD_FAILURE() << "no reply made version " << bytes_at.size() + 1 << ", yet " << w->what
                      << " made version " << v;
        break;
      }
      if (w->kind == Write::kNewVersion) {
        bytes_at[v] = bytes_of(w->payload);
      } else if (bytes_at.contains(w->restored)) {
        bytes_at[v] = bytes_at[w->restored];
      } else {
        ADD_FAILURE() << w->what << " restored a version the asset never had";
      }
    }
    std::set<int64_t> rows;
    for (const auto& [v, w] : e.made) rows.insert(v - 1);
    for (const auto& [v, count] : e.deletions) {
      EXPECT_EQ(rows.erase(v), 1u) << "a 204 deleted version " << v << ", which was never made";
    }

    // Both nodes answer the same, and as the journal says.
    for (int n = 0; n < 2; ++n) {
      SCOPED_TRACE(std::string("through node ") + "AB"[n]);
      Client client;
      const std::string base = urls[size_t(n)] + "/api/assets/" + id;
      const auto asset = ParseJSON(client.Do("GET", base).body);
      ASSERT_TRUE(asset.is_object());
      EXPECT_EQ(asset.value("version", int64_t{-1}), current);
      if (bytes_at.contains(current)) {
        EXPECT_EQ(asset.value("size", int64_t{-1}), int64_t(bytes_at[current].size()));
        EXPECT_TRUE(client.Do("GET", base + "/file").body == bytes_at[current]) << "current file";
      }
      named_files.insert(asset.value("filename", ""));
      allowed_thumbs.insert(storage::ThumbName(id, current));

      const auto versions = ParseJSON(client.Do("GET", base + "/versions").body);
      std::set<int64_t> listed;
      for (const auto& v : versions) {
        const int64_t number = v.value("version", int64_t{-1});
        EXPECT_TRUE(listed.insert(number).second) << "version " << number << " listed twice";
        EXPECT_LT(number, current) << "a version row at or above the asset's own number";
        named_files.insert(v.value("filename", ""));
        if (bytes_at.contains(number)) {
          EXPECT_TRUE(
              client.Do("GET", base + "/versions/" + std::to_string(number) + "/file").body ==
              bytes_at[number])
              << "version " << number << "'s file";
        }
      }
      EXPECT_EQ(listed, rows) << "the versions made and not deleted";
    }
  }

  // The listing of each node holds exactly the assets that were uploaded
  // and not deleted.
  for (int n = 0; n < 2; ++n) {
    std::set<std::string> listed;
    for (const auto& a : ParseJSON(Client().Do("GET", urls[size_t(n)] + "/api/assets").body)) {
      listed.insert(a.value("id", ""));
    }
    EXPECT_EQ(listed, alive) << "GET /api/assets through node "
                             << "AB"[n];
  }

  // Every object is one a row names (a current version's thumbnail for
  // thumbs/), and every file a row names is there.
  const std::set<std::string> files = Objects("files"), thumbs = Objects("thumbs");
  for (const auto& name : files) {
    EXPECT_TRUE(named_files.contains(name)) << "files/" << name << " is named by no row";
  }
  for (const auto& name : named_files) {
    EXPECT_TRUE(files.contains(name)) << "a row names files/" << name << ", which is missing";
  }
  for (const auto& name : thumbs) {
    EXPECT_TRUE(allowed_thumbs.contains(name))
        << "thumbs/" << name << " is no current version's thumbnail";
  }
}

// An upload's row is listed from its commit on, a moment before its file
// has its name. A client of the other node that deletes every asset as soon
// as it is listed must not leave that file behind (the object store's
// sweep would only move it to lost+found/, at a later start, once it is
// older than the sweep's grace time).
TEST_F(TwoNodes, DeletesOfAssetsListedWhileTheirUploadEndsLeaveNoObject) {
  constexpr int kUploads = 60;
  std::atomic<bool> done{false};
  std::vector<std::string> problems;  // the deleter's; read after the join
  std::thread deleter([&] {
    Client client;
    std::set<std::string> seen;
    while (!done) {
      for (const auto& a : ParseJSON(client.Do("GET", Url(1) + "/api/assets?limit=3").body)) {
        const std::string id = a.value("id", "");
        if (!seen.insert(id).second) continue;
        HttpReply r = client.Do("DELETE", Url(1) + "/api/assets/" + id);
        if (r.status != 204) problems.push_back(Describe("delete of " + id + " through node B", r));
      }
    }
  });
  Client client;
  for (int i = 0; i < kUploads; ++i) {
    const Payload p = MakePayload(i);
    HttpReply r = PostFile(client, Url(0) + "/api/assets", p.name, p.bytes, p.type);
    EXPECT_EQ(r.status, 201) << r.body;
  }
  done = true;
  deleter.join();
  for (const auto& p : problems) ADD_FAILURE() << p;

  std::set<std::string> named;
  for (const auto& a : ParseJSON(Client().Do("GET", Url(0) + "/api/assets").body)) {
    named.insert(a.value("filename", ""));
  }
  for (const auto& name : Objects("files")) {
    EXPECT_TRUE(named.contains(name)) << "files/" << name << " is named by no row";
  }
}

}  // namespace
}  // namespace kivo::testing
