#include "db/db.h"

#include <algorithm>

#include "db/internal.h"
#include "db/schema.h"
#include "db/search_index.h"

namespace kivo::db {
namespace {

// The whole schema (db/schema.h), run as one script at every start. Every
// statement tolerates what exists, so running it on a current database
// changes nothing, and a catalogue made before an index was added gets it
// here.
const std::string& SqliteSchema() {
  static const std::string script = SchemaScript(Dialect::kSqlite);
  return script;
}

// Columns added after the first release, in the order they were added.
constexpr const char* kMigrations[] = {
    "ALTER TABLE assets ADD COLUMN license TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN source TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN version INTEGER NOT NULL DEFAULT 1",
};

// How long a statement waits for another process that holds the file
// before it fails. Threads of this process never wait here (notes 1, 2).
constexpr int kBusyTimeoutMs = 5000;

// Readers in the pool: enough that a read rarely waits for one, few enough
// that their page caches stay small.
size_t ReaderCount() {
  return std::max<size_t>(4, std::thread::hardware_concurrency() + 2);
}

// The value of a PRAGMA that gives one row of one column (T is int64_t or
// std::string). SQLite ignores an unknown or misplaced PRAGMA silently, so
// callers compare the value to what they set.
template <typename T>
Result<T> PragmaValue(sqlite3* conn, const char* sql) {
  auto st = Statement::Prepare(conn, sql);
  if (!st) return Fail(std::move(st.error()));
  auto row = st->Step();
  if (!row) return Fail(std::move(row.error()));
  T value{};
  if (!*row || !st->Scan(value)) return Fail(std::string(sql) + ": no value");
  return value;
}

// Runs a setting and checks that it took effect.
template <typename T>
Status Require(sqlite3* conn, const char* set, const char* get, const T& want, const char* what) {
  if (set != nullptr) {
    if (auto st = ExecScript(conn, set); !st) return st;
  }
  auto got = PragmaValue<T>(conn, get);
  if (!got) return Fail(std::move(got.error()));
  if (*got != want) return Fail(std::string(what) + " could not be set");
  return {};
}

// The writer's settings (note 6 of db.h). synchronous FULL syncs the log at
// every commit, so a commit that has returned survives a power cut; the
// WAL's NORMAL would sync only at checkpoints and could lose the last
// acknowledged writes.
Status ApplyWriterSettings(sqlite3* conn) {
  if (auto st = Require<int64_t>(conn, "PRAGMA foreign_keys = ON", "PRAGMA foreign_keys", 1,
                                 "foreign keys");
      !st) {
    return st;
  }
  // Setting the mode gives the mode now in force; WAL is refused on some
  // file systems and for in-memory databases.
  auto mode = PragmaValue<std::string>(conn, "PRAGMA journal_mode = WAL");
  if (!mode) return Fail(std::move(mode.error()));
  if (*mode != "wal") return Fail("journal mode is " + *mode + ", not wal");
  return Require<int64_t>(conn, "PRAGMA synchronous = FULL", "PRAGMA synchronous", 2,
                          "synchronous");
}

// A reader's settings: query_only on top of the read-only open, on the WAL
// file the writer made (note 6).
Status ApplyReaderSettings(sqlite3* conn) {
  if (auto st = Require<int64_t>(conn, "PRAGMA query_only = ON", "PRAGMA query_only", 1,
                                 "query only");
      !st) {
    return st;
  }
  return Require<std::string>(conn, nullptr, "PRAGMA journal_mode", "wal", "wal journal");
}

// Adds the columns that databases made before them lack, then the search
// index when it is missing. A column that is there already ("duplicate
// column name") is skipped; any other failure stops and is returned
// unchanged.
Status migrate(Conn& c) {
  for (const char* sql : kMigrations) {
    if (auto st = ExecScript(c.get(), sql); !st) {
      if (st.error().message().find("duplicate column name") != std::string::npos) {
        continue;
      }
      return st;
    }
  }
  return EnsureSearchIndex(c);
}

// Opens one connection to the file at path with flags; the caller owns it.
// The path is passed as a plain file name, never as a URI, so no character
// in it can change how the file is opened. A library built with URI names
// on by default reads any name that begins with "file:" as a URI, whatever
// the open flags say; "./" in front names the same file without that
// prefix.
Result<sqlite3*> OpenConnection(const std::string& path, int flags) {
  std::string name = path;
  if (name.size() >= 5 && sqlite3_strnicmp(name.c_str(), "file:", 5) == 0) {
    name.insert(0, "./");
  }
  sqlite3* conn = nullptr;
  // No SQLite mutex on the connection: its Conn is its only lock (note 10).
  if (sqlite3_open_v2(name.c_str(), &conn, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    Error err = SqliteError(conn);
    sqlite3_close_v2(conn);
    return Fail(std::move(err));
  }
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  sqlite3_extended_result_codes(conn, 1);
  return conn;
}

// Opens a reader and adds it to the pool, which owns it from then on.
Status AddReader(const std::string& path, std::vector<std::unique_ptr<StatementCache>>& pool) {
  auto conn = OpenConnection(path, SQLITE_OPEN_READONLY);
  if (!conn) return Fail(std::move(conn.error()));
  pool.push_back(std::make_unique<StatementCache>(*conn));
  return ApplyReaderSettings(*conn);
}

// Turns SQLite's memory statistics off (note 10), once per process. The
// setting is accepted only before the library is initialised, which the
// first open does; when something initialised it earlier (a test's own
// connection), sqlite3_config refuses with SQLITE_MISUSE and the
// statistics stay on, which costs speed only.
void ConfigureLibraryOnce() {
  [[maybe_unused]] static const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace

DB::DB(sqlite3* writer) : conn_(writer), statements_(std::make_unique<StatementCache>(writer)) {}

DB::~DB() {
  // Ignoring the results on purpose: with every statement finalised first
  // close cannot be refused, and there is nobody to report to.
  for (auto& reader : readers_) {
    sqlite3* conn = reader->db();
    reader.reset();
    sqlite3_close_v2(conn);
  }
  statements_.reset();
  sqlite3_close_v2(conn_);
}

StatementCache& DB::TakeReader() {
  std::unique_lock<std::mutex> lock(pool_mutex_);
  pool_cv_.wait(lock, [this] { return !idle_readers_.empty(); });
  StatementCache* reader = idle_readers_.back();
  idle_readers_.pop_back();
  return *reader;
}

void DB::GiveReader(StatementCache& reader) {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    idle_readers_.push_back(&reader);
  }
  pool_cv_.notify_one();
}

size_t MaxSearchBytes(const DB& db) {
  return db.max_search_bytes_;
}

uint64_t WriteGeneration(const DB& db) {
  return db.write_generation_.load(std::memory_order_acquire);
}

Result<std::unique_ptr<DB>> Open(const std::string& path) {
  ConfigureLibraryOnce();
  auto writer = OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!writer) return Fail(std::move(writer.error()).Wrap("open db"));
  // From here on the handle owns every connection and closes it on every
  // way out.
  std::unique_ptr<DB> db(new DB(*writer));
  {
    Conn c = Lock(*db);
    // The settings take effect on the connection's first use, which is the
    // schema's: their failures (a file that is not a database, a read-only
    // file) are reported as the schema's.
    if (auto st = ApplyWriterSettings(c.get()); !st) {
      return Fail(std::move(st.error()).Wrap("apply schema"));
    }
    if (auto st = ExecScript(c.get(), SqliteSchema().c_str()); !st) {
      return Fail(std::move(st.error()).Wrap("apply schema"));
    }
    if (auto st = migrate(c); !st) return Fail(std::move(st.error()).Wrap("migrate"));
  }
  // Readers come after the schema, so that the file and its WAL exist.
  for (size_t i = ReaderCount(); i > 0; --i) {
    if (auto st = AddReader(path, db->readers_); !st) {
      return Fail(std::move(st.error()).Wrap("open reader"));
    }
  }
  for (auto& reader : db->readers_) db->idle_readers_.push_back(reader.get());
  // Every connection keeps the library's default limit; the pattern is the
  // search text with "%" on both sides.
  int pattern_limit = sqlite3_limit(db->conn_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  db->max_search_bytes_ = pattern_limit > 2 ? static_cast<size_t>(pattern_limit) - 2 : 0;
  return db;
}

}  // namespace kivo::db
