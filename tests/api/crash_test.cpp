// The server is killed (SIGKILL) at random moments while uploads, new
// versions, restores and deletes run from several clients; after each
// restart the library must hold everything it acknowledged and be
// consistent on disk and over HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// The number of kills. The main loop makes one pass more, which only checks the state after the
// last kill.
constexpr int kRounds = 20;
constexpr int kClients = 3;

using Key = std::pair<std::string, int64_t>;  // asset id, version number

// What the server acknowledged (2xx) and what may have been deleted, shared
// by the clients of all rounds.
struct Ledger {
  // Guards the four containers below. Clients do not hold it while a request is under way, so
  // their requests overlap at the server.
  std::mutex mu;
  // Entries are added but not removed, so a key once picked stays valid for lookups.
  std::map<Key, std::string> acked;  // the bytes the asset had at that number
  // Filled before the request is sent. If the kill swallows the reply, the delete may or may not
  // have happened, and the asset can no longer be demanded.
  std::set<std::string> deleted;     // assets a delete was sent for
  std::set<Key> deleted_versions;    // version records a delete was sent for
  std::vector<std::string> ids;      // every asset ever acknowledged

  // Picks evenly among acknowledged versions, or gives nothing while there are none. It returns a
  // copy, usable after the lock is released, and may name a version deleted since.
  std::optional<Key> AnyVersion(std::mt19937& rng) {
    std::lock_guard lock(mu);
    if (acked.empty()) return std::nullopt;
    auto it = acked.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, acked.size() - 1)(rng));
    return it->first;
  }
  // May give an asset already deleted; a request on it is then refused and not recorded.
  std::optional<std::string> AnyId(std::mt19937& rng) {
    std::lock_guard lock(mu);
    if (ids.empty()) return std::nullopt;
    return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)];
  }
};

// One client: random operations until stop is set.
void RunClient(const std::string& base, Ledger& ledger, std::atomic<bool>& stop, unsigned seed,
               const std::string& tag) {
  std::mt19937 rng(seed);
  Client client;
  const char* exts[] = {".png", ".jpg", ".stl"};
  // The flag is read between operations. Once the server is killed, requests fail and the loop
  // keeps turning until the flag is set.
  for (int n = 0; !stop; ++n) {
    // The prefix differs for each client and operation, so content stored under the wrong version
    // would be noticed. The size of at least 16 bytes leaves room for it.
    std::string data = tag + "-" + std::to_string(n) + "-";
    data.resize(std::uniform_int_distribution<size_t>(16, 300000)(rng), 'a' + n % 26);
    const std::string name = "f" + std::to_string(n) + exts[rng() % 3];
    // Out of 100: 30 uploads, 35 new versions, 17 restores, 10 version deletes and 8 asset
    // deletes, so the library grows on the whole.
    const int pick = static_cast<int>(rng() % 100);
    if (pick < 30) {
      auto r = PostFile(client, base + "/api/assets", name, data);
      // Without a 201 nothing is recorded. The server may have died before or after storing the
      // asset, and both are allowed.
      if (r.status != 201) continue;
      auto a = ParseJSON(r.body);
      std::lock_guard lock(ledger.mu);
      ledger.acked[{a["id"], a["version"]}] = data;
      ledger.ids.push_back(a["id"]);
    } else if (pick < 65) {
      auto id = ledger.AnyId(rng);
      if (!id) continue;
      auto r = PostFile(client, base + "/api/assets/" + *id + "/versions", name, data);
      if (r.status != 201) continue;
      std::lock_guard lock(ledger.mu);
      // The number is taken from the reply, since other clients may be adding versions to the same
      // asset.
      ledger.acked[{*id, ParseJSON(r.body)["version"]}] = data;
    } else if (pick < 82) {
      auto key = ledger.AnyVersion(rng);
      if (!key) continue;
      auto r = client.Do("POST", base + "/api/assets/" + key->first + "/versions/" +
                                     std::to_string(key->second) + "/restore");
      if (r.status != 200) continue;
      std::lock_guard lock(ledger.mu);
      // A restore makes a new version number that holds the old version's bytes, so both keys now
      // expect the same data.
      ledger.acked[{key->first, ParseJSON(r.body)["version"]}] = ledger.acked[*key];
    } else if (pick < 92) {
      auto key = ledger.AnyVersion(rng);
      if (!key) continue;
      {
        std::lock_guard lock(ledger.mu);
        ledger.deleted_versions.insert(*key);
      }
      client.Do("DELETE",
                base + "/api/assets/" + key->first + "/versions/" + std::to_string(key->second));
    } else {
      auto id = ledger.AnyId(rng);
      if (!id) continue;
      {
        std::lock_guard lock(ledger.mu);
        ledger.deleted.insert(*id);
      }
      client.Do("DELETE", base + "/api/assets/" + *id);
    }
  }
}

// A missing file or one that is not regular gives no value, which never equals a recorded size, so
// the callers' comparisons fail for it.
std::optional<int64_t> SizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size;
}

// The invariants after a restart, over HTTP and in the data directory.
void CheckLibrary(const std::string& base, const std::string& data_dir, Ledger& ledger, int round) {
  SCOPED_TRACE("after kill " + std::to_string(round));
  Client client;
  const std::string files = data_dir + "/files";
  // Collects the file names that records refer to. Sizes are checked from record to file, then the
  // directory is walked the other way to find files without a record.
  std::set<std::string> named;
  auto list = client.Do("GET", base + "/api/assets");
  ASSERT_EQ(list.status, 200) << list.body;
  auto assets = ParseJSON(list.body);
  for (const auto& a : assets.is_null() ? nlohmann::json::array() : assets) {
    const std::string id = a["id"];
    const int64_t number = a["version"];
    named.insert(a["filename"].get<std::string>());
    EXPECT_EQ(SizeOf(files + "/" + a["filename"].get<std::string>()), a["size"].get<int64_t>())
        << "current file of " << id;
    for (const auto& v :
         ParseJSON(client.Do("GET", base + "/api/assets/" + id + "/versions").body)) {
      named.insert(v["filename"].get<std::string>());
      // Kept copies are older states, so their numbers lie below the current one.
      EXPECT_LT(v["version"].get<int64_t>(), number) << id;
      EXPECT_EQ(SizeOf(files + "/" + v["filename"].get<std::string>()), v["size"].get<int64_t>())
          << "copy " << v["filename"];
    }
  }
  for (const auto& name : ListDir(files)) {
    // Names with these prefixes must not outlast the restart, even when the kill came in the
    // middle of a write.
    EXPECT_FALSE(name.starts_with(".tmp-") || name.starts_with(".pending-")) << name;
    EXPECT_TRUE(named.contains(name)) << "no row names " << name;
  }

  std::lock_guard lock(ledger.mu);
  for (const auto& [key, bytes] : ledger.acked) {
    const auto& [id, number] = key;
    if (ledger.deleted.contains(id) || ledger.deleted_versions.contains(key)) continue;
    auto a = ParseJSON(client.Do("GET", base + "/api/assets/" + id).body);
    ASSERT_TRUE(a.is_object()) << "acknowledged asset " << id << " is gone";
    const int64_t now = a["version"];
    // The number may have moved on: a version can be stored just before the kill without its reply
    // getting out.
    ASSERT_GE(now, number) << id;
    // The current version is served by the asset's own file route, older ones by number. With 3
    // acknowledged and the asset now at 5, the path ends in /versions/3/file.
    const std::string url = base + "/api/assets/" + id +
                            (now == number ? "/file"
                                           : "/versions/" + std::to_string(number) + "/file");
    auto got = client.Do("GET", url);
    // Not compared with EXPECT_EQ, which would print up to 300000 bytes. The first 40 are enough
    // to show whose data came back.
    EXPECT_TRUE(got.status == 200 && got.body == bytes)
        << "acknowledged version " << number << " of " << id << ": " << got.status << " "
        << got.body.substr(0, 40);
  }
}

// The same data directory and ledger serve all rounds, so each restart is checked against what was
// acknowledged since the first one.
TEST(Crash, KillsAtRandomMomentsLoseNothingAcknowledgedAndStrandNothing) {
  TempDir dir;
  const std::string data_dir = dir.path() + "/data";
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  Ledger ledger;
  int survived = 0;
  int sweeps = 0;  // restarts whose sweep found something to settle
  // Round 0 has nothing to check and round kRounds starts no load, which gives 20 kills and 20
  // checks. A failure ends the loop, so later rounds do not bury the first one.
  for (int round = 0; round <= kRounds && !::testing::Test::HasFailure(); ++round) {
    const std::string addr = "127.0.0.1:" + std::to_string(FreePort());
    const std::string base = "http://" + addr;
    KivoProcess server({dir.path(), data_dir, addr});
    ASSERT_TRUE(server.WaitReady(base)) << server.Log();
    if (round > 0) {
      if (server.Log().find("start-up sweep: ") != std::string::npos) ++sweeps;
      CheckLibrary(base, data_dir, ledger, round);
      if (!::testing::Test::HasFailure()) {
        ++survived;
      } else {
        // What the restarted server said (its sweep above all) explains most
        // failures here, and a seed alone cannot replay the kill's timing.
        ADD_FAILURE() << "log of the server after kill " << round << ":\n" << server.Log();
      }
    }
    if (round == kRounds) break;

    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      // Each seed is drawn here, on the main thread, so the engine is not shared. The ledger and
      // the flag are passed by reference, the strings as copies.
      clients.emplace_back(RunClient, base, std::ref(ledger), std::ref(stop), rng(),
                           "r" + std::to_string(round) + "c" + std::to_string(c));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 700)(rng)));
    // The kill comes before the flag. In the other order the clients could finish their requests
    // first, and the server would die idle.
    server.Kill();
    stop = true;
    // Joining here keeps the flag alive while clients read it and settles the ledger before the
    // next check.
    for (auto& t : clients) t.join();
  }
  std::lock_guard lock(ledger.mu);
  RecordProperty("rounds_survived", survived);
  // Reported but not required, since a kill may happen to leave nothing to settle.
  RecordProperty("sweeps_with_work", sweeps);
  RecordProperty("acknowledged_versions", static_cast<int>(ledger.acked.size()));
  EXPECT_EQ(survived, kRounds);
  EXPECT_GT(ledger.acked.size(), static_cast<size_t>(kRounds));  // the load did run
}

}  // namespace
}  // namespace kivo::testing
