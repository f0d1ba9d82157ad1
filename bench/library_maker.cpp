// A large generated library for the gallery figures: a kivo data directory
// whose catalogue holds the given number of assets, as varied as a real
// library's, and real photo files for the newest photos among them.
//
//   library_maker <data dir> <assets> [photo dir]
//
// The data directory must not hold a catalogue yet. The catalogue is created
// by kivo's own open code (schema, indexes, search index and its triggers),
// then filled in one transaction on a plain connection without a journal,
// by set operations:
//  - ids shaped as UUIDs (lower-case hex, version 4), in no relation to the
//    order of creation;
//  - names of photos (IMG_0042.jpg, DSC04217.JPG, ...), renders, screenshots,
//    drawings, models, audio, video, notes and toolpaths, each with the
//    category kivo's store derives from its name and a matching media type;
//  - a description for three assets in four ("Photo of ...", "Render of
//    ..."); about one in 10,000 also mentions "aurora", which is the rare
//    search of the bench, and every described photo says "Photo", the
//    common one;
//  - creation times spread evenly over 2015 to 2026, every third asset
//    sharing its time with the one before (ties the order must break by id);
//  - 3 distinct tags each out of 200, 1 project each out of 50, and a link
//    between the assets 4k and 4k + 1 (so half of them have one).
// Every value is a function of the asset's number: the same arguments make
// the same catalogue.
//
// With a photo dir, its *.jpg files (photo_maker's) are copied, in name
// order, into the store as the current files of the newest assets named
// *.jpg, whose sizes are set to the files'; the rest of the assets have no
// file (kivo's start-up sweep notes them; their cards fall back to labels).
//
// Prints one line: assets, photos and the seconds taken. Exits 1 with the
// failing step's message.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "storage/local_store.h"
#include "util/path.h"

namespace {

namespace fs = std::filesystem;

// One kind of file in the library. `name` is a printf format given two
// arguments, a number (below `modulus`) and a theme word; `describe` gets
// the theme word. How often the kind comes up is `weight` in 100.
struct Kind {
  const char* name;
  int modulus;
  const char* mime;
  const char* describe;
  int weight;
};

constexpr Kind kKinds[] = {
    {"IMG_%04d.jpg", 10000, "image/jpeg", "Photo of %s, unedited", 14},
    {"DSC%05d.JPG", 100000, "image/jpeg", "Photo of %s from the long lens", 10},
    {"PXL_%08d.jpg", 100000000, "image/jpeg", "Photo of %s on the phone", 8},
    {"render_%04d_%s.png", 10000, "image/png", "Render of the %s scene", 8},
    {"Screenshot %06d %s.png", 1000000, "image/png", "Screen grab: %s", 5},
    {"scan-%04d-%s.jpeg", 10000, "image/jpeg", "Scanned %s print", 3},
    {"sketch-%03d-%s.svg", 1000, "image/svg+xml", "Drawing of %s", 6},
    {"plan-%04d-%s.dxf", 10000, "image/vnd.dxf", "Plan of the %s floor", 4},
    {"model-%04d-%s.stl", 10000, "model/stl", "Printable %s model", 5},
    {"asset_%05d_%s.glb", 100000, "model/gltf-binary", "Game model for the %s set", 5},
    {"take-%03d-%s.wav", 1000, "audio/wav", "Field recording, %s", 4},
    {"track %02d %s.mp3", 100, "audio/mpeg", "Music for the %s cut", 4},
    {"VID_%05d.mp4", 100000, "video/mp4", "Video of %s", 6},
    {"clip-%04d-%s.mov", 10000, "video/quicktime", "Clip of the %s shoot", 4},
    {"notes-%04d-%s.txt", 10000, "text/plain", "Notes about %s", 4},
    {"brief-%03d-%s.md", 1000, "text/markdown", "Brief for the %s job", 3},
    {"report-%04d-%s.pdf", 10000, "application/pdf", "Report on %s", 3},
    {"part-%04d-%s.gcode", 10000, "text/x-gcode", "Toolpath for the %s part", 4},
};

// Theme words: in names, descriptions and tags (each with every qualifier:
// 25 x 8 = 200 tags).
// clang-format off
constexpr const char* kThemes[] = {
    "landscape", "portrait", "street",   "architecture", "nature",  "macro", "product",
    "texture",   "character", "vehicle", "prop",         "forest",  "ui",    "icon",
    "logo",      "concept",  "reference", "interior",    "food",    "travel", "animal",
    "plant",     "sky",      "water",    "harbour"};
constexpr const char* kQualifiers[] = {"", "-wip", "-final", "-2023", "-2024", "-hq", "-bw", "-draft"};

// Projects: each name in each year, 10 x 5 = 50.
constexpr const char* kProjectNames[] = {"Spring campaign", "Museum catalogue", "Harbour film",
                                         "Game level",      "Shop window",      "Annual report",
                                         "Kitchen refit",   "Band tour",        "Garden show",
                                         "Bridge survey"};

// One asset in this many mentions "aurora"; 9973 is prime, so the rare ones
// fall in no pattern of the other choices.
constexpr int kRareEvery = 9973;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The kinds table, one row per unit of weight so that a uniform pick out of
// its rows follows the weights. Categories and extensions come from the
// store's own rules, so they are what an upload of that name would get.
std::string KindRows() {
  std::string sql;
  int n = 0;
  for (const auto& k : kKinds) {
    const std::string example = k.name;
    for (int w = 0; w < k.weight; ++w) {
      sql += sql.empty() ? "INSERT INTO temp.kinds VALUES\n" : ",\n";
      sql += "(" + std::to_string(n++) + ", " + Quote(k.name) + ", " + std::to_string(k.modulus) +
             ", " + Quote(k.mime) + ", " + Quote(kivo::storage::Category(example)) + ", " +
             Quote(std::string(kivo::Extension(example))) + ", " + Quote(k.describe) + ")";
    }
  }
  return sql + ";\n";
}

int KindCount() {
  int n = 0;
  for (const auto& k : kKinds) n += k.weight;
  return n;
}

std::string WordRows(const char* table, const auto& words) {
  std::string sql = "INSERT INTO temp." + std::string(table) + " VALUES\n";
  for (size_t i = 0; i < std::size(words); ++i) {
    sql += (i ? ",\n(" : "(") + std::to_string(i) + ", " + Quote(words[i]) + ")";
  }
  return sql + ";\n";
}

// Every row written in one transaction on a plain connection: the catalogue
// functions would sync each insert. h and g are two multiplicative hashes
// of the asset's number k; h is a bijection on 32 bits, so the ids (which
// start with it) are distinct.
// clang-format off
std::string FillScript(long assets) {
  const std::string n = std::to_string(assets);
  const std::string kinds = std::to_string(KindCount());
  const std::string themes = std::to_string(std::size(kThemes));
  return "PRAGMA cache_size = -262144;\n"
         "BEGIN;\n"
         "CREATE TEMP TABLE kinds (n INTEGER PRIMARY KEY, fmt, modulus, mime, category, ext, "
         "describe);\n" +
         KindRows() +
         "CREATE TEMP TABLE themes (n INTEGER PRIMARY KEY, word);\n" + WordRows("themes", kThemes) +
         "CREATE TEMP TABLE qualifiers (n INTEGER PRIMARY KEY, word);\n" +
         WordRows("qualifiers", kQualifiers) +
         "CREATE TEMP TABLE project_names (n INTEGER PRIMARY KEY, word);\n" +
         WordRows("project_names", kProjectNames) +
         "CREATE TEMP TABLE gen (k INTEGER PRIMARY KEY, id TEXT, h INTEGER, g INTEGER);\n"
         "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < " + n + " - 1),\n"
         "hashed AS (SELECT k, ((k + 1) * 2654435761) % 4294967296 AS h,\n"
         "  ((k + 1) * 2246822519 + 3266489917) % 4294967296 AS g FROM i)\n"
         "INSERT INTO temp.gen SELECT k,\n"
         "  printf('%08x-%04x-4%03x-%x%03x-%012x', h, (g >> 16) & 65535, g & 4095,\n"
         "         8 + ((g >> 12) & 3), (h >> 20) & 4095, (h * 40503 + g) % 281474976710656),\n"
         "  h, g FROM hashed;\n"
         "INSERT INTO tags (name) SELECT t.word || q.word FROM temp.themes t, temp.qualifiers q\n"
         "  ORDER BY t.n, q.n;\n"
         "INSERT INTO projects (id, name, description, created_at)\n"
         "SELECT printf('%08x-0000-4000-8000-%012x', (p.n * 5 + y.k) * 2654435761 % 4294967296,\n"
         "              p.n * 5 + y.k),\n"
         "       p.word || ' ' || (2022 + y.k), '', '2024-01-01T00:00:00Z'\n"
         "FROM temp.project_names p,\n"
         "     (WITH RECURSIVE y(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM y WHERE k < 4)\n"
         "      SELECT k FROM y) y ORDER BY p.n, y.k;\n"
         "INSERT INTO assets (id, filename, original_name, mime_type, category, size, "
         "description, created_at, updated_at)\n"
         "SELECT id, id || ext, name, mime, category, size, description, ts, ts FROM (\n"
         "  SELECT gen.id, kinds.ext, kinds.mime, kinds.category,\n"
         "    printf(kinds.fmt, (gen.g >> 8) % kinds.modulus, themes.word) AS name,\n"
         "    10000 + (gen.h >> 4) % 8000000 AS size,\n"
         "    CASE WHEN (gen.g >> 20) % 4 = 0 THEN '' ELSE printf(kinds.describe, themes.word) END\n"
         "      || CASE WHEN gen.k % " + std::to_string(kRareEvery) + " = 17 THEN ' with aurora' "
         "ELSE '' END AS description,\n"
         "    strftime('%Y-%m-%dT%H:%M:%SZ', 1420070400 + (gen.k - (gen.k % 3 = 1)) * 375000000 / " +
         n + ", 'unixepoch') AS ts\n"
         "  FROM temp.gen gen\n"
         "  JOIN temp.kinds kinds ON kinds.n = (gen.h >> 8) % " + kinds + "\n"
         "  JOIN temp.themes themes ON themes.n = (gen.g >> 4) % " + themes + "\n"
         "  ORDER BY gen.k);\n"
         // Three distinct tags: offsets of 1 to 66 twice never come round 200.
         "CREATE TEMP TABLE picks AS SELECT id, (g >> 3) % 200 AS t0,\n"
         "  ((g >> 3) % 200 + 1 + (h >> 12) % 66) % 200 AS t1,\n"
         "  ((g >> 3) % 200 + 2 + (h >> 12) % 66 + (h >> 18) % 66) % 200 AS t2,\n"
         "  (g >> 11) % 50 AS project FROM temp.gen;\n"
         "INSERT INTO asset_tags (asset_id, tag_id)\n"
         "SELECT id, t FROM (SELECT id, t0 + 1 AS t FROM temp.picks UNION ALL\n"
         "  SELECT id, t1 + 1 FROM temp.picks UNION ALL SELECT id, t2 + 1 FROM temp.picks)\n"
         "ORDER BY id, t;\n"
         "INSERT INTO asset_projects (asset_id, project_id)\n"
         "SELECT picks.id, projects.id FROM temp.picks picks\n"
         "JOIN projects ON projects.rowid = picks.project + 1 ORDER BY picks.id;\n"
         "INSERT INTO asset_links (asset_id_a, asset_id_b)\n"
         "SELECT min(a.id, b.id), max(a.id, b.id) FROM temp.gen a JOIN temp.gen b ON b.k = a.k + 1\n"
         "WHERE a.k % 4 = 0 ORDER BY 1;\n"
         "DROP TABLE temp.picks; DROP TABLE temp.gen; DROP TABLE temp.kinds;\n"
         "DROP TABLE temp.themes; DROP TABLE temp.qualifiers; DROP TABLE temp.project_names;\n"
         "COMMIT;\n";
}
// clang-format on

struct Connection {
  sqlite3* raw = nullptr;
  ~Connection() { sqlite3_close(raw); }
};
// clang-format on

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "library_maker: %s\n", what.c_str());
  std::exit(1);
}

void Exec(sqlite3* conn, const std::string& sql, const char* what) {
  char* msg = nullptr;
  if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string err = std::string(what) + ": " + (msg ? msg : sqlite3_errmsg(conn));
    sqlite3_free(msg);
    Die(err);
  }
}

std::vector<fs::path> PhotosIn(const std::string& dir) {
  std::vector<fs::path> photos;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg")
      photos.push_back(entry.path());
  }
  if (ec) Die("read " + dir + ": " + ec.message());
  std::sort(photos.begin(), photos.end());
  return photos;
}

// Copies the photos into the store as the files of the newest assets named
// *.jpg (any letter case) and records their sizes, in one transaction. A
// failure leaves copied files that no row claims at their size; the caller
// starts over with a fresh directory.
size_t PlacePhotos(sqlite3* conn, const std::string& files_dir,
                   const std::vector<fs::path>& photos) {
  Exec(conn, "BEGIN", "place photos");
  sqlite3_stmt* pick = nullptr;
  sqlite3_stmt* resize = nullptr;
  const char* pick_sql =
      "SELECT id, filename FROM assets WHERE category = 'image' AND filename LIKE '%.jpg' "
      "ORDER BY created_at DESC, id DESC LIMIT ?";
  if (sqlite3_prepare_v2(conn, pick_sql, -1, &pick, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(conn, "UPDATE assets SET size = ? WHERE id = ?", -1, &resize, nullptr) !=
          SQLITE_OK) {
    Die(std::string("place photos: ") + sqlite3_errmsg(conn));
  }
  sqlite3_bind_int64(pick, 1, static_cast<sqlite3_int64>(photos.size()));
  size_t placed = 0;
  while (placed < photos.size() && sqlite3_step(pick) == SQLITE_ROW) {
    const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(pick, 0));
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(pick, 1));
    std::error_code ec;
    const fs::path to = fs::path(files_dir) / name;
    fs::copy_file(photos[placed], to, fs::copy_options::overwrite_existing, ec);
    if (ec) Die("copy " + photos[placed].string() + ": " + ec.message());
    sqlite3_bind_int64(resize, 1, static_cast<sqlite3_int64>(fs::file_size(to)));
    sqlite3_bind_text(resize, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(resize) != SQLITE_DONE)
      Die(std::string("place photos: ") + sqlite3_errmsg(conn));
    sqlite3_reset(resize);
    ++placed;
  }
  sqlite3_finalize(pick);
  sqlite3_finalize(resize);
  Exec(conn, "COMMIT", "place photos");
  return placed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: library_maker <data dir> <assets> [photo dir]\n");
    return 2;
  }
  const std::string data_dir = argv[1];
  const long assets = std::atol(argv[2]);
  if (assets < 2) Die("at least 2 assets");
  const auto start = std::chrono::steady_clock::now();
  const std::string path = kivo::JoinPath(data_dir, "kivo.db");
  if (fs::exists(path)) Die(path + " exists already");
  const std::string files_dir = kivo::JoinPath(data_dir, "files");
  std::error_code ec;
  fs::create_directories(files_dir, ec);
  if (ec) Die("create " + files_dir + ": " + ec.message());

  // kivo's own open makes the schema; then its connections are closed, so
  // that the fill may write without a journal (a failed fill leaves a file
  // to throw away, never one to repair).
  {
    auto db = kivo::db::Open(path);
    if (!db) Die("open: " + db.error().message());
  }
  Connection conn;
  if (sqlite3_open(path.c_str(), &conn.raw) != SQLITE_OK) Die("open " + path);
  Exec(conn.raw, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", "fill");
  Exec(conn.raw, FillScript(assets), "fill");
  Exec(conn.raw, "PRAGMA journal_mode = WAL", "fill");
  size_t placed = 0;
  if (argc > 3) placed = PlacePhotos(conn.raw, files_dir, PhotosIn(argv[3]));

  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("assets %ld  photos %zu  %.1f s\n", assets, placed, secs);
  return 0;
}
