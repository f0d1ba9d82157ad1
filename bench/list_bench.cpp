// Time of one whole asset listing (ListAssets, no filter) on a generated
// catalogue, read straight from the catalogue functions.
//
//   list_bench <catalogue file> [assets] [rounds]
//
// When the file does not exist yet it is created and filled with the given
// number of assets (default 10,000), each with 3 tags (of a vocabulary of
// 50), 1 project (of 10) and 1 link to the next asset. Then the listing
// runs the given number of times (default 3) and the fastest run, the
// number of records and the peak RSS of the process are printed. With 0
// rounds the catalogue is only created and filled. The same file can then
// be queried with the sqlite3 command-line tool, or served by kivo.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"

namespace {

// Every row written in one transaction on a plain connection: the
// catalogue functions would sync each insert.
std::string FillScript(long assets) {
  const std::string n = std::to_string(assets);
  return "BEGIN;\n"
         "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < 49)\n"
         "INSERT INTO tags (name) SELECT printf('tag-%02d', k) FROM i;\n"
         "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < 9)\n"
         "INSERT INTO projects (id, name, description, created_at)\n"
         "SELECT printf('p%02d', k), printf('Project %02d', k), '', "
         "'2024-01-01T00:00:00Z' FROM i;\n"
         "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < " +
         n +
         " - 1)\n"
         "INSERT INTO assets (id, filename, original_name, mime_type, category, size, "
         "description, created_at, updated_at)\n"
         "SELECT printf('%08d-0000-4000-8000-000000000000', k), "
         "printf('%08d.png', k), printf('file %d.png', k), 'image/png', 'image', "
         "1000 + k, 'generated', "
         "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + k / 3, 'unixepoch'), "
         "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + k / 3, 'unixepoch') FROM i;\n"
         "INSERT INTO asset_tags (asset_id, tag_id)\n"
         "SELECT a.id, t.id FROM assets a JOIN tags t\n"
         "ON (t.id - 1) IN ((a.size % 50), ((a.size + 7) % 50), ((a.size + 19) % 50));\n"
         "INSERT INTO asset_projects (asset_id, project_id)\n"
         "SELECT id, printf('p%02d', size % 10) FROM assets;\n"
         "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < " +
         n +
         " - 2)\n"
         "INSERT INTO asset_links (asset_id_a, asset_id_b)\n"
         "SELECT printf('%08d-0000-4000-8000-000000000000', k), "
         "printf('%08d-0000-4000-8000-000000000000', k + 1) FROM i;\n"
         "COMMIT;\n";
}

bool Fill(const std::string& path, long assets) {
  sqlite3* raw = nullptr;
  bool ok = sqlite3_open(path.c_str(), &raw) == SQLITE_OK;
  char* msg = nullptr;
  if (ok && sqlite3_exec(raw, FillScript(assets).c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::fprintf(stderr, "fill: %s\n", msg ? msg : "?");
    ok = false;
  }
  sqlite3_free(msg);
  sqlite3_close(raw);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: list_bench <catalogue file> [assets] [rounds]\n");
    return 2;
  }
  const std::string path = argv[1];
  const long assets = argc > 2 ? std::atol(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool fresh = !std::filesystem::exists(path);

  auto db = kivo::db::Open(path);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().message().c_str());
    return 1;
  }
  if (fresh && !Fill(path, assets)) return 1;
  if (rounds <= 0) return 0;

  double best_ms = 1e300;
  size_t records = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto list = kivo::db::ListAssets(**db, {});
    auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!list) {
      std::fprintf(stderr, "list: %s\n", list.error().message().c_str());
      return 1;
    }
    records = *list ? (*list)->size() : 0;
    if (ms < best_ms) best_ms = ms;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("records %zu  best of %d: %.1f ms  peak RSS %ld KiB\n", records, rounds, best_ms,
              usage.ru_maxrss);
  return 0;
}
