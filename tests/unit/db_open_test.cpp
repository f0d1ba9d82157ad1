// Opening the catalogue: schema, migration, settings, failures, cascades and
// the shared connection under many threads.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/internal.h"
#include "temp_dir.h"

namespace kivo::db {
namespace {

using kivo::testing::TempDir;

// A second, plain connection to the same file, for looking behind the
// catalogue's back.
class Raw {
 public:
  // sqlite3_open creates the file when it does not exist, which lets the migration test lay down
  // an old catalogue before Open has run on that path.
  explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  // The migration and index-rebuild tests keep their Raw in an inner block so that this close
  // happens before the catalogue is opened on the same file.
  ~Raw() { sqlite3_close(db_); }
  // Runs sql; the database's message on failure, "" on success.
  std::string Exec(const std::string& sql) {
    // sqlite3_exec allocates the message and leaves it to the caller, so it must go back through
    // sqlite3_free. On success it stays null, and freeing null does nothing.
    char* msg = nullptr;
    std::string out;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      // The fallback text keeps a failure from looking like "", which callers compare against to
      // mean success.
      out = msg != nullptr ? msg : "error";
    }
    sqlite3_free(msg);
    return out;
  }
  // First column of every row, as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // A failed prepare is recorded as a test failure and leaves st null. The loop below then gets
    // no SQLITE_ROW, so the caller receives an empty vector.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      // The text pointer is valid only until the next step, so each value is copied here. SQL NULL
      // becomes the word "NULL"; sqlite_master has such values in its sql column for the indexes
      // SQLite makes itself, and the schema comparison reads those rows too.
      out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }
  // For queries that yield one number. With no row at(0) throws, and with text that is not a
  // number stoll throws; GoogleTest reports either as a failure of the running test.
  int64_t Count(const std::string& sql) { return std::stoll(Column(sql).at(0)); }

 private:
  sqlite3* db_ = nullptr;
};

// Uses EXPECT because the ASSERT macros return void and cannot stand in a function with a result.
// A failed open therefore comes back as null, and callers that go on to use the catalogue assert
// on the pointer first.
std::unique_ptr<DB> MustOpen(const std::string& path) {
  auto db = Open(path);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  return db ? std::move(*db) : nullptr;
}

// Gives each id its own stored name, so "a1" gets "a1.png", while OriginalName is the same for
// all. Fields not set here keep the model's defaults, and tests set others, such as License, on
// the result.
models::Asset MakeAsset(const std::string& id) {
  models::Asset a;
  a.ID = id;
  a.Filename = id + ".png";
  a.OriginalName = "pic.png";
  a.MimeType = "image/png";
  a.Category = "image";
  a.Size = 3;
  return a;
}

TEST(Open, CreatesNineTablesAndThirteenIndexesWithWalAndForeignKeys) {
  TempDir dir;
  auto db = MustOpen(dir.File("kivo.db"));
  ASSERT_TRUE(db);
  Raw raw(dir.File("kivo.db"));
  // The expected list has fourteen names: the nine ordinary tables, the search table assets_fts,
  // and the four tables FTS5 keeps behind it. There is no assets_fts_content, which FTS5 would add
  // if the index stored its own copy of the text.
  auto tables = raw.Column(
      "SELECT name FROM sqlite_master WHERE type = 'table' "
      "AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_EQ(tables,
            (std::vector<std::string>{"asset_distributions", "asset_links", "asset_notes",
                                      "asset_projects", "asset_tags", "asset_versions", "assets",
                                      "assets_fts", "assets_fts_config", "assets_fts_data",
                                      "assets_fts_docsize", "assets_fts_idx", "projects", "tags"}));
  // The name filter leaves out the sqlite_autoindex entries that SQLite creates for primary keys,
  // so only indexes created by name are compared.
  auto indexes = raw.Column(
      "SELECT name FROM sqlite_master WHERE type = 'index' "
      "AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_EQ(indexes,
            (std::vector<std::string>{
                "idx_asset_distributions_asset_id", "idx_asset_links_asset_id_b",
                "idx_asset_notes_asset_id", "idx_asset_projects_project_id",
                "idx_asset_tags_tag_id", "idx_asset_versions_asset_id", "idx_assets_category",
                "idx_assets_category_created_at_id", "idx_assets_created_at_id", "idx_assets_liked",
                "idx_assets_liked_created_at_id", "idx_assets_original_name_id_category_created_at",
                "idx_assets_size_created_at_id_category"}));
  EXPECT_EQ(
      raw.Column("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
      (std::vector<std::string>{"assets_fts_delete", "assets_fts_insert", "assets_fts_update"}));
  // WAL mode is recorded in the database file, so this separate connection can see it. Foreign key
  // enforcement is a setting of each connection, which is why it is tested through the catalogue's
  // own call below.
  EXPECT_EQ(raw.Column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});

  // Foreign keys are on for the catalogue's connection: a tag for a missing
  // asset is refused.
  auto st = SetAssetTags(*db, "no-such-asset", {"x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "assign tag: FOREIGN KEY constraint failed");
}

TEST(Open, SecondOpenChangesNothingAndKeepsData) {
  TempDir dir;
  const std::string path = dir.File("kivo.db");
  std::vector<std::string> schema_before;
  {
    auto db = MustOpen(path);
    ASSERT_TRUE(db);
    auto a = MakeAsset("a1");
    ASSERT_TRUE(InsertAsset(*db, a));
    Raw raw(path);
    // Keeps the text of every definition, not just the names, so a table, index or trigger that
    // the second open redefined would show up as well as one added or dropped. The enclosing block
    // then closes the catalogue before it is opened again.
    schema_before = raw.Column("SELECT sql FROM sqlite_master ORDER BY name");
  }
  auto db = MustOpen(path);
  ASSERT_TRUE(db);
  Raw raw(path);
  EXPECT_EQ(raw.Column("SELECT sql FROM sqlite_master ORDER BY name"), schema_before);
  auto a = GetAsset(*db, "a1");
  // Lookups answer in two layers: the outer one is empty when the call failed, the inner one when
  // there is no such asset. Both must be tested before the asset is read.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->OriginalName, "pic.png");
}

TEST(Open, MigratesAssetsTableWithoutLicenseSourceAndVersion) {
  TempDir dir;
  const std::string path = dir.File("kivo.db");
  {
    Raw raw(path);
    // An assets table with no license, source or version column, holding one row, plus a link
    // table without its index on asset_id_b. The row is there to show what the added columns hold
    // for data older than they are.
    ASSERT_EQ(raw.Exec("CREATE TABLE assets (id TEXT PRIMARY KEY, filename TEXT NOT NULL, "
                       "original_name TEXT NOT NULL, mime_type TEXT NOT NULL, "
                       "category TEXT NOT NULL, size INTEGER NOT NULL, "
                       "description TEXT NOT NULL DEFAULT '', "
                       "liked INTEGER NOT NULL DEFAULT 0, "
                       "thumbnail TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, "
                       "updated_at TEXT NOT NULL);"
                       "INSERT INTO assets (id, filename, original_name, mime_type, "
                       "category, size, description, created_at, updated_at) VALUES "
                       "('old', 'old.txt', 'notes.txt', 'text/plain', 'other', 5, "
                       "'kept', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z');"
                       "CREATE TABLE asset_links (asset_id_a TEXT NOT NULL, "
                       "asset_id_b TEXT NOT NULL, PRIMARY KEY (asset_id_a, asset_id_b));"),
              "");
  }
  auto db = MustOpen(path);
  ASSERT_TRUE(db);
  auto a = GetAsset(*db, "old");
  ASSERT_TRUE(a && *a) << (a ? "missing" : a.error().message());
  EXPECT_EQ((*a)->License, "");
  EXPECT_EQ((*a)->Source, "");
  // A row from before the column existed counts as version 1, not 0.
  EXPECT_EQ((*a)->Version, 1);
  EXPECT_EQ((*a)->Description, "kept");
  // The old catalogue gets the indexes that came later, too.
  Raw raw(path);
  // asset_links was already present in the old file, so its index has to be added to an existing
  // table, not just created along with a new one.
  EXPECT_EQ(raw.Count("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                      "AND name IN ('idx_asset_links_asset_id_b', "
                      "'idx_assets_original_name_id_category_created_at', "
                      "'idx_assets_size_created_at_id_category')"),
            3);
  // The migrated table takes new rows with all columns.
  auto b = MakeAsset("new");
  b.License = "CC0";
  ASSERT_TRUE(InsertAsset(*db, b));
  auto got = GetAsset(*db, "new");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->License, "CC0");
}

// A catalogue made before the search index gets it filled from its rows
// when opened, and one whose index lost a part gets it whole again; either
// way the index then agrees with the rows and serves searches.
TEST(Open, BuildsTheSearchIndexOfAnExistingCatalogue) {
  struct Case {
    const char* what;
    std::string damage;  // done to a current catalogue before it is opened again
  };
  const Case cases[] = {
      {"made without the index",
       "DROP TRIGGER assets_fts_insert; DROP TRIGGER assets_fts_update; "
       "DROP TRIGGER assets_fts_delete; DROP TABLE assets_fts;"},
      {"one trigger lost", "DROP TRIGGER assets_fts_update;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("kivo.db");
    // Creates a complete, current catalogue and closes it at once, so that the damage below is
    // done while the catalogue has no connection open.
    MustOpen(path).reset();
    {
      Raw raw(path);
      ASSERT_EQ(raw.Exec(c.damage), "");
      // Rows written while the index is incomplete: only the rebuild can
      // bring them in.
      ASSERT_EQ(raw.Exec("INSERT INTO assets (id, filename, original_name, mime_type, category, "
                         "size, created_at, updated_at) VALUES "
                         "('old', 'old.txt', 'Holiday Notes.txt', 'text/plain', 'other', 5, "
                         "'2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z'), "
                         "('older', 'older.txt', 'plain.txt', 'text/plain', 'other', 5, "
                         "'2019-01-01T00:00:00Z', '2019-01-01T00:00:00Z');"
                         "UPDATE assets SET description = 'holiday pictures' WHERE id = 'older';"),
                "");
    }
    auto db = MustOpen(path);
    ASSERT_TRUE(db);
    Raw raw(path);
    EXPECT_EQ(raw.Count("SELECT count(*) FROM sqlite_master WHERE name IN ('assets_fts', "
                        "'assets_fts_insert', 'assets_fts_update', 'assets_fts_delete')"),
              4);
    // The rank value 1 makes FTS5 compare the index with the rows of the content table, not just
    // check its own structure. A mismatch makes the statement fail, so "" means the two agree.
    EXPECT_EQ(raw.Exec("INSERT INTO assets_fts (assets_fts, rank) VALUES ('integrity-check', 1)"),
              "");
    // The capitals check that matching ignores case: the rows hold "Holiday" in a name and
    // "holiday" in a description.
    auto l = ListAssets(*db, {"HOLIDAY", "", "", "", std::nullopt});
    ASSERT_TRUE(l && *l) << (l ? "none" : l.error().message());
    ASSERT_EQ((*l)->size(), 2u);
    // The newer row comes first: 'old' was created in 2020 and 'older' in 2019.
    EXPECT_EQ((**l)[0].ID, "old");
    EXPECT_EQ((**l)[1].ID, "older");
  }
}

TEST(Open, FailuresCarryTheirContext) {
  TempDir dir;
  {
    // The inner block closes the stream, so all 4096 bytes are in the file before Open reads it.
    std::ofstream junk(dir.File("junk.db"));
    junk << std::string(4096, 'x');
  }
  struct Case {
    std::string path;
    std::string prefix;
  };
  // The two failures arise at different stages. SQLite does not create directories, so the first
  // path cannot be opened at all. It reads a file's header only when first needed, so the junk
  // file opens and is refused when the schema is applied.
  const Case cases[] = {
      {dir.File("missing-dir/kivo.db"), "open db: "},
      {dir.File("junk.db"), "apply schema: "},
  };
  for (const Case& c : cases) {
    auto db = Open(c.path);
    ASSERT_FALSE(db) << c.path;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is SQLite's and is left unchecked.
    EXPECT_EQ(db.error().message().rfind(c.prefix, 0), 0u)
        << c.path << " gave: " << db.error().message();
  }
}

// A relative path that begins with "file:" is still a plain file name: the
// file opened is the one the path names, and "?" or "#" in it are just
// characters. Runs in the temporary directory, since such a path is relative.
TEST(Open, PathBeginningWithFileColonIsAPlainName) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is put back at the end for later
  // tests. The checks in between are EXPECTs, which let the test run on to that line when one
  // fails.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("file:data");
  // Read as a URI, the second path would ask for an in-memory database and leave no file behind,
  // so the existence check below would fail.
  for (const std::string path : {"file:data/kivo.db", "file:data/a?mode=memory#x.db"}) {
    {
      auto db = Open(path);
      EXPECT_TRUE(db) << path << " gave: " << (db ? "" : db.error().message());
      if (db) {
        auto a = MakeAsset("a1");
        EXPECT_TRUE(InsertAsset(**db, a)) << path;
      }
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  // As a URI, "file:data/kivo.db" would mean "data/kivo.db". No "data" entry may have appeared
  // beside the "file:data" directory.
  EXPECT_FALSE(std::filesystem::exists("data"));
  std::filesystem::current_path(cwd);
}

TEST(Schema, DeletingAnAssetCascadesAndKeepsTheVocabulary) {
  TempDir dir;
  const std::string path = dir.File("kivo.db");
  auto db = MustOpen(path);
  ASSERT_TRUE(db);
  // The second asset gives the link another end that outlives the deletion, so the link can be
  // looked up from the surviving side.
  for (const char* id : {"a", "b"}) {
    auto a = MakeAsset(id);
    ASSERT_TRUE(InsertAsset(*db, a));
  }
  models::Project p{"p1", "Project", "", ""};
  ASSERT_TRUE(InsertProject(*db, p));
  ASSERT_TRUE(SetAssetTags(*db, "a", {"red"}));
  ASSERT_TRUE(SetAssetProjects(*db, "a", {"p1"}));
  ASSERT_TRUE(LinkAssets(*db, "a", "b"));
  models::AssetNote n{"n1", "a", "body", false, "", ""};
  ASSERT_TRUE(InsertAssetNote(*db, n));
  models::AssetDistribution d{"d1", "a", "https://example.com", "", ""};
  ASSERT_TRUE(InsertAssetDistribution(*db, d));
  models::AssetVersion v{"v1", "a", 1, "a-v1.png", "pic.png", "image/png", 3, ""};
  ASSERT_TRUE(InsertAssetVersion(*db, v));

  ASSERT_TRUE(DeleteAsset(*db, "a"));
  Raw raw(path);
  // Counts rows directly in the tables, since a leftover row could be hidden by a catalogue call
  // that joins on the deleted asset.
  const char* queries[] = {
      "SELECT count(*) FROM asset_tags WHERE asset_id = 'a'",
      "SELECT count(*) FROM asset_projects WHERE asset_id = 'a'",
      "SELECT count(*) FROM asset_links WHERE asset_id_a = 'a' OR asset_id_b = 'a'",
      "SELECT count(*) FROM asset_notes WHERE asset_id = 'a'",
      "SELECT count(*) FROM asset_distributions WHERE asset_id = 'a'",
      "SELECT count(*) FROM asset_versions WHERE asset_id = 'a'",
  };
  for (const char* q : queries) EXPECT_EQ(raw.Count(q), 0) << q;
  EXPECT_EQ(raw.Count("SELECT count(*) FROM projects"), 1);
  auto tags = ListTags(*db);
  ASSERT_TRUE(tags && *tags);
  // The tag stays listed although no asset carries it any more; only the assignment went.
  EXPECT_EQ(**tags, std::vector<std::string>{"red"});
  auto links = LinkedAssetIDs(*db, "b");
  ASSERT_TRUE(links);
  // An asset without links gives an empty optional, not an empty list.
  EXPECT_FALSE(*links);
}

TEST(Schema, LinkRowsMustHaveTheSmallerIdFirst) {
  TempDir dir;
  const std::string path = dir.File("kivo.db");
  auto db = MustOpen(path);
  ASSERT_TRUE(db);
  for (const char* id : {"a", "b"}) {
    auto a = MakeAsset(id);
    ASSERT_TRUE(InsertAsset(*db, a));
  }
  Raw raw(path);
  // One pair is reversed and the other links an asset to itself, so the rule is strictly smaller,
  // not smaller or equal. It leaves one possible row for each pair of assets. Both assets exist,
  // so a missing row cannot be the ground for refusal.
  for (const char* pair : {"('b', 'a')", "('a', 'a')"}) {
    std::string err = raw.Exec(
        std::string("INSERT INTO asset_links (asset_id_a, asset_id_b) VALUES ") + pair);
    EXPECT_NE(err.find("CHECK constraint failed"), std::string::npos) << pair << ": " << err;
  }
  EXPECT_EQ(raw.Exec("INSERT INTO asset_links (asset_id_a, asset_id_b) VALUES ('a', 'b')"), "");
}

// Many threads reading and writing at once: every call waits for the one
// connection and none fails with a locking error.
TEST(Concurrency, ThreadsNeverSeeALockingError) {
  TempDir dir;
  auto db = MustOpen(dir.File("kivo.db"));
  ASSERT_TRUE(db);
  models::Project p{"p1", "Shared", "", ""};
  ASSERT_TRUE(InsertProject(*db, p));

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::atomic<int> failures{0};
  std::mutex first_mu;
  std::string first_error;
  // Called from all the worker threads. The counter is atomic, while the mutex guards the string,
  // which keeps only the first message so that later errors do not replace it.
  auto note = [&](const Error& e) {
    failures++;
    std::lock_guard<std::mutex> lock(first_mu);
    if (first_error.empty()) first_error = e.message();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(r);
        auto a = MakeAsset(id);
        if (auto s = InsertAsset(*db, a); !s) note(s.error());
        // The tag names are shared on purpose: r % 3 gives "tag0" to "tag2" in every thread, and
        // "All" goes on each asset, so threads compete for the same tag rows. "All" is later found
        // under "all", its normalised form.
        if (auto s = SetAssetTags(*db, id, {"tag" + std::to_string(r % 3), "All"}); !s)
          note(s.error());
        if (auto s = SetAssetProjects(*db, id, {"p1"}); !s) note(s.error());
        // Links only to the asset this thread made in the round before, which therefore exists. In
        // "t3-4" with "t3-3" the larger id is passed first, so LinkAssets has to put the pair in
        // the order the table's CHECK demands.
        if (r > 0) {
          std::string prev = "t" + std::to_string(t) + "-" + std::to_string(r - 1);
          if (auto s = LinkAssets(*db, id, prev); !s) note(s.error());
        }
        if (auto s = UpdateAssetMeta(*db, id, "d", std::nullopt, std::nullopt, 1); !s)
          note(s.error());
        if (auto l = ListAssets(*db, {"", "", "p1", "all", std::nullopt}); !l) note(l.error());
        if (auto g = GetAsset(*db, id); !g) note(g.error());
        if (auto l = ListTags(*db); !l) note(l.error());
      }
    });
  }
  // After the joins no thread can touch first_error, so it is read below without the mutex.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << "first error: " << first_error;
  auto all = ListAssets(*db, {"", "", "p1", "all", 1});
  ASSERT_TRUE(all && *all);
  // 8 threads times 10 rounds makes 80 assets. One whose project or tag assignment was lost would
  // be missing from this filtered list.
  EXPECT_EQ((*all)->size(), static_cast<size_t>(kThreads * kRounds));
}

// Waits for a call made on another thread. A generous bound, not a timing
// claim: a call that waits for the connection the test holds never returns,
// and the bound turns that hang into a failure.
template <typename T>
bool Returns(std::future<T>& f) {
  // Works only for futures started with std::launch::async. A deferred one would report
  // future_status::deferred at once and count as not returned.
  return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// While a write transaction is open on the writer, reads on other threads
// run and see only what was committed before it.
TEST(Concurrency, ReadsProceedWhileAWriteIsOpen) {
  TempDir dir;
  auto db = MustOpen(dir.File("kivo.db"));
  ASSERT_TRUE(db);
  auto a = MakeAsset("a");
  ASSERT_TRUE(InsertAsset(*db, a));
  {
    // The block holds the writer until after the commit; the last read of the test runs once both
    // the transaction and the connection have been let go.
    Conn writer = Lock(*db);
    auto tx = Transaction::Begin(writer.statements());
    ASSERT_TRUE(tx);
    // Runs on the connection already held, inside tx, so the change stays uncommitted while both
    // reads run.
    ASSERT_TRUE(ExecBound(writer, "test", "UPDATE assets SET description = 'new'"));
    auto read = std::async(std::launch::async, [&] { return GetAsset(*db, "a"); });
    auto list = std::async(std::launch::async, [&] { return ListAssets(*db, {}); });
    ASSERT_TRUE(Returns(read) && Returns(list)) << "a read waited for the open write";
    auto got = read.get();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->Description, "") << "uncommitted work is not seen";
    auto listed = list.get();
    ASSERT_TRUE(listed && *listed);
    EXPECT_EQ((*listed)->at(0).Description, "");
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(GetAsset(*db, "a").value()->Description, "new");
}

// A reader holding a snapshot does not hold up a commit, keeps seeing its
// snapshot after the commit, and the next read sees the commit.
TEST(Concurrency, AnOpenSnapshotNeitherBlocksNorSeesALaterCommit) {
  TempDir dir;
  auto db = MustOpen(dir.File("kivo.db"));
  ASSERT_TRUE(db);
  auto a = MakeAsset("a");
  ASSERT_TRUE(InsertAsset(*db, a));
  ASSERT_TRUE(SetAssetTags(*db, "a", {"old"}));
  {
    Conn reader = LockReader(*db);
    auto snapshot = ReadTransaction::Begin(reader.statements());
    ASSERT_TRUE(snapshot);
    // Reads before the write starts because in WAL mode a plain BEGIN fixes no snapshot; the first
    // read does. The unlocked call takes the held reader, so this read and the later one share one
    // transaction.
    auto before = unlocked::GetAsset(reader, "a");
    ASSERT_TRUE(before && *before);

    AssetChanges change;
    change.Description = "new";
    change.Tags = std::vector<std::string>{"new"};
    // Runs on another thread so that the wait for it can be bounded while this thread keeps the
    // snapshot open.
    auto write = std::async(std::launch::async, [&] { return UpdateAsset(*db, "a", change); });
    ASSERT_TRUE(Returns(write)) << "a commit waited for an open read";
    auto written = write.get();
    ASSERT_TRUE(written && *written) << (written ? "missing" : written.error().message());

    auto again = unlocked::GetAsset(reader, "a");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->Description, "");
    // Tags are compared as well as the description, so the snapshot has to cover the tag tables
    // and not just the asset's own row.
    EXPECT_EQ((*again)->Tags, std::optional<std::vector<std::string>>({"old"}));
    EXPECT_EQ((*again)->UpdatedAt, (*before)->UpdatedAt);
  }
  auto after = GetAsset(*db, "a");
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->Description, "new");
  // The tags given in the change replace the old set and are not added to it.
  EXPECT_EQ((*after)->Tags, std::optional<std::vector<std::string>>({"new"}));
}

// Readers refuse to write: a write that reached one would by-pass the
// writer's lock.
TEST(Concurrency, ReadersCannotWrite) {
  TempDir dir;
  auto db = MustOpen(dir.File("kivo.db"));
  ASSERT_TRUE(db);
  Conn reader = LockReader(*db);
  // The table is empty, so no row would be deleted, yet the statement must still fail: the refusal
  // concerns the connection, not the data.
  auto st = ExecBound(reader, "write", "DELETE FROM assets");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("readonly"), std::string::npos) << st.error().message();
}

}  // namespace
}  // namespace kivo::db
