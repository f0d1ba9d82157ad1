#include "db/db.h"

#include "db/internal.h"

namespace kivo::db {
namespace {

// The whole schema, run as one script. Every statement tolerates what
// exists, so running it on a current database changes nothing.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  filename TEXT NOT NULL,
  original_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  category TEXT NOT NULL,
  size INTEGER NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  license TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 1,
  liked INTEGER NOT NULL DEFAULT 0,
  thumbnail TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS asset_tags (
  asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY (asset_id, tag_id)
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_projects (
  asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  PRIMARY KEY (asset_id, project_id)
);
CREATE TABLE IF NOT EXISTS asset_links (
  asset_id_a TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  asset_id_b TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  PRIMARY KEY (asset_id_a, asset_id_b),
  CHECK (asset_id_a < asset_id_b)
);
CREATE TABLE IF NOT EXISTS asset_notes (
  id TEXT PRIMARY KEY,
  asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  body TEXT NOT NULL DEFAULT '',
  resolved INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_distributions (
  id TEXT PRIMARY KEY,
  asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  url TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_versions (
  id TEXT PRIMARY KEY,
  asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  filename TEXT NOT NULL,
  original_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (asset_id, version)
);
CREATE INDEX IF NOT EXISTS idx_assets_category ON assets(category);
CREATE INDEX IF NOT EXISTS idx_assets_liked ON assets(liked);
CREATE INDEX IF NOT EXISTS idx_asset_notes_asset_id ON asset_notes(asset_id);
CREATE INDEX IF NOT EXISTS idx_asset_distributions_asset_id ON asset_distributions(asset_id);
CREATE INDEX IF NOT EXISTS idx_asset_versions_asset_id ON asset_versions(asset_id);
)sql";

// Columns added after the first release, in the order they were added.
constexpr const char* kMigrations[] = {
    "ALTER TABLE assets ADD COLUMN license TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN source TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN version INTEGER NOT NULL DEFAULT 1",
};

// How long a statement waits for another process that holds the file
// before it fails. Threads of this process never wait here (note 1).
constexpr int kBusyTimeoutMs = 5000;

// Applies the per-connection settings and checks that both took effect:
// SQLite ignores an unknown or misplaced PRAGMA silently, and WAL is refused
// on some file systems and for in-memory databases.
Status ApplySettings(sqlite3* conn) {
  if (auto st = ExecScript(conn, "PRAGMA foreign_keys = ON"); !st) return st;
  auto fk = Statement::Prepare(conn, "PRAGMA foreign_keys");
  if (!fk) return Fail(std::move(fk.error()));
  int64_t fk_on = 0;
  if (auto row = fk->Step(); !row) return Fail(std::move(row.error()));
  else if (!*row || !fk->Scan(fk_on) || fk_on != 1) {
    return Fail("foreign keys could not be enabled");
  }

  auto jm = Statement::Prepare(conn, "PRAGMA journal_mode = WAL");
  if (!jm) return Fail(std::move(jm.error()));
  std::string mode;
  if (auto row = jm->Step(); !row) return Fail(std::move(row.error()));
  else if (!*row || !jm->Scan(mode)) return Fail("journal mode could not be read");
  if (mode != "wal") return Fail("journal mode is " + mode + ", not wal");
  return {};
}

// Adds the columns that databases made before them lack. A column that is
// there already ("duplicate column name") is skipped; any other failure
// stops and is returned unchanged.
Status migrate(Conn& c) {
  for (const char* sql : kMigrations) {
    if (auto st = ExecScript(c.get(), sql); !st) {
      if (st.error().message().find("duplicate column name") != std::string::npos) {
        continue;
      }
      return st;
    }
  }
  return {};
}

}  // namespace

DB::~DB() {
  // Ignoring the result on purpose: with every statement finalised (note 3)
  // close cannot be refused, and there is nobody to report to.
  sqlite3_close_v2(conn_);
}

Result<std::unique_ptr<DB>> Open(const std::string& path) {
  // The path is passed as a plain file name, never as a URI, so no
  // character in it can change how the file is opened. A library built with
  // URI names on by default reads any name that begins with "file:" as a
  // URI, whatever the open flags say; "./" in front names the same file
  // without that prefix.
  std::string name = path;
  if (name.size() >= 5 && sqlite3_strnicmp(name.c_str(), "file:", 5) == 0) {
    name.insert(0, "./");
  }
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &conn,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                               SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error err = SqliteError(conn, "open db");
    sqlite3_close_v2(conn);
    return Fail(std::move(err));
  }
  // From here on the handle owns conn and closes it on every way out.
  std::unique_ptr<DB> db(new DB(conn));
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  sqlite3_extended_result_codes(conn, 1);

  Conn c = Lock(*db);
  // The settings take effect on the connection's first use, which is the
  // schema's: their failures (a file that is not a database, a read-only
  // file) are reported as the schema's.
  if (auto st = ApplySettings(c.get()); !st) {
    return Fail(std::move(st.error()).Wrap("apply schema"));
  }
  if (auto st = ExecScript(c.get(), kSchema); !st) {
    return Fail(std::move(st.error()).Wrap("apply schema"));
  }
  if (auto st = migrate(c); !st) return Fail(std::move(st.error()).Wrap("migrate"));
  return db;
}

}  // namespace kivo::db
