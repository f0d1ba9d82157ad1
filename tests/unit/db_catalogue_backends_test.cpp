// The catalogue's contracts (db/db.h, db/catalogue.h) held by every
// backend: the same tests, through db::Catalogue, on SQLite and on
// PostgreSQL. The PostgreSQL instance shares one server among its tests
// (tests/support/pg_server.h), each test on a database of its own; CTest
// runs it as one test (tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/operations.h"
#include "db/pg/copy_catalogue.h"
#include "db/pg/pg_backend.h"
#include "db/pg/pg_catalogue.h"
#include "db/sqlite_backend.h"
#include "db/sqlite_catalogue.h"
#include "http/reply.h"
#include "pg_server.h"
#include "temp_dir.h"

namespace kivo::db {
namespace {

using models::Asset;
using Names = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// ---- The backends ----------------------------------------------------------

// Each backend opens a fresh catalogue and a plain connection beside it that
// skips the foreign keys, for setting up what no operation writes (old
// times, rows that the keys would refuse). Exec gives "" or the database's
// message.
class SqliteBackend {
 public:
  static constexpr const char* kName = "Sqlite";
  // Its texts hold any bytes, as the request gave them.
  static constexpr bool kAnyBytes = true;

  // The order matters: ops_ takes the handle while cat still owns the catalogue, because the move
  // on the next line leaves cat empty. The catalogue object itself stays where it is on the heap,
  // so the handle remains good afterwards.
  Status Open() {
    auto cat = OpenSqliteCatalogue(dir_.File("kivo.db"));
    if (!cat) return Fail(std::move(cat).error());
    ops_.emplace((*cat)->handle());
    catalogue_ = std::move(*cat);
    // SQLite enforces foreign keys per connection and leaves them off by default, so this second
    // connection to the same file skips them without any setting.
    if (sqlite3_open(dir_.File("kivo.db").c_str(), &raw_) != SQLITE_OK) return Fail("raw open");
    // Both connections write to one file. Waiting up to 5000 ms for the other's lock keeps a
    // set-up statement from failing at once with a busy error.
    sqlite3_busy_timeout(raw_, 5000);
    return {};
  }
  // Both connections are closed here, before the members go; dir_ is declared first and therefore
  // removed last, when nothing holds its files open. If Open failed early raw_ is still null,
  // which sqlite3_close accepts as a no-op.
  ~SqliteBackend() {
    sqlite3_close(raw_);
    catalogue_.reset();
  }
  Catalogue& catalogue() { return *catalogue_; }
  // The backend that the catalogue's operations run on (db/operations.h).
  Backend& ops() { return *ops_; }
  // One call may hold several statements separated by semicolons. The message is allocated by
  // SQLite, so it is copied into out before sqlite3_free, which also accepts the null left by a
  // success.
  std::string Exec(const std::string& sql) {
    char* msg = nullptr;
    std::string out;
    if (sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      out = msg != nullptr ? msg : "error";
    }
    sqlite3_free(msg);
    return out;
  }

 private:
  kivo::testing::TempDir dir_;
  std::unique_ptr<Catalogue> catalogue_;
  std::optional<db::SqliteBackend> ops_;
  sqlite3* raw_ = nullptr;
};

// A fresh database on the server that this process starts for its first
// test, on the main thread, and keeps to the end. Its collation is ICU's
// English by default, under which "B" sorts after "a": the catalogue must
// compare its texts bytewise whatever the default.
Result<std::string> NewPgDatabase() {
  // A function-local static is built once, on the first call. If that start fails the failure is
  // kept, and each later call returns the same error instead of trying again.
  static kivo::testing::PgServer server;
  if (!server.ok()) return Fail("no PostgreSQL server");
  static std::atomic<int> databases{0};
  // The process id and a running number, as in contract_4711_0 and contract_4711_1, keep names
  // apart both between tests and between processes. PostgreSQL lets a new database differ in
  // locale from its template only when the template is template0, so the ICU collation depends on
  // naming it.
  return server.CreateDatabase("contract_" + std::to_string(::getpid()) + "_" +
                                   std::to_string(databases++),
                               "TEMPLATE template0 LOCALE_PROVIDER icu ICU_LOCALE 'en-US'");
}

// The PostgreSQL counterpart of SqliteBackend, with the same members, so that the typed fixture
// can use either. The catalogue, the pool behind ops_ and the raw connection each connect to the
// same new database on their own.
class PgBackend {
 public:
  static constexpr const char* kName = "Pg";
  // Its texts hold UTF-8 without NUL only: storing another text fails.
  static constexpr bool kAnyBytes = false;

  // The first step that fails ends the opening, and its error is what SetUp reports. The pool must
  // be stored before ops_ is built on it; it is also declared before ops_, so it is destroyed
  // after it.
  Status Open() {
    auto url = NewPgDatabase();
    if (!url) return Fail(std::move(url).error());
    auto cat = PgCatalogue::Open(*url);
    if (!cat) return Fail(std::move(cat).error());
    catalogue_ = std::move(*cat);
    auto pool = pg::Pool::Open(*url, 2);
    if (!pool) return Fail(std::move(pool).error());
    pool_ = std::move(*pool);
    ops_.emplace(*pool_);
    // The setting made below belongs to this one session. The catalogue's own connections keep
    // enforcing the keys, which the tests of refused writes depend on.
    auto raw = pg::Connection::Open(*url);
    if (!raw) return Fail(std::move(raw).error());
    raw_.emplace(std::move(*raw));
    // A replica's writes fire no triggers, and the foreign keys are triggers.
    return raw_->ExecScript("SET session_replication_role = replica");
  }
  Catalogue& catalogue() { return *catalogue_; }
  Backend& ops() { return *ops_; }
  std::string Exec(const std::string& sql) {
    if (Status st = raw_->ExecScript(sql); !st) return st.error().message();
    return "";
  }

 private:
  std::unique_ptr<Catalogue> catalogue_;
  std::unique_ptr<pg::Pool> pool_;
  std::optional<db::PgBackend> ops_;
  std::optional<pg::Connection> raw_;
};

// googletest builds a new fixture object for each test, so each test has its own backend_ and an
// empty catalogue. The helpers report failures with EXPECT and return something harmless, because
// ASSERT cannot be used in a function that returns a value.
template <typename B>
class CatalogueContract : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. That is what lets cat() dereference
  // the backend's pointer without a check.
  void SetUp() override {
    Status st = backend_.Open();
    ASSERT_TRUE(st) << st.error().message();
  }

  Catalogue& cat() { return backend_.catalogue(); }
  // Expects the empty string that both backends give for success; a failure prints the database's
  // message and the statement.
  void Exec(const std::string& sql) { EXPECT_EQ(backend_.Exec(sql), "") << sql; }

  // InsertAsset writes the creation times into the record it is given, so the returned copy
  // carries CreatedAt and UpdatedAt. The Version in it is still 0, although the stored row starts
  // at 1; use Get for the stored record.
  Asset Add(const std::string& id, const std::string& name = "file.png",
            const std::string& description = "", const std::string& category = "image",
            int64_t liked = 0, int64_t size = 10) {
    Asset a;
    a.ID = id;
    a.Filename = id + ".bin";
    a.OriginalName = name;
    a.MimeType = "application/octet-stream";
    a.Category = category;
    a.Size = size;
    a.Description = description;
    a.Liked = liked;
    auto st = cat().InsertAsset(a);
    EXPECT_TRUE(st) << id << ": " << st.error().message();
    return a;
  }
  // The answer has two layers: the outer one fails on a database error, the inner one is empty
  // when there is no such row. Either way the test is marked failed and a blank Asset comes back,
  // so the caller can go on without dereferencing nothing.
  Asset Get(const std::string& id) {
    auto a = cat().GetAsset(id);
    EXPECT_TRUE(a && *a) << id << ": " << (a ? "not found" : a.error().message());
    return a && *a ? **a : Asset{};
  }
  void AddProject(const std::string& id, const std::string& name) {
    models::Project p{id, name, "", ""};
    auto st = cat().InsertProject(p);
    EXPECT_TRUE(st) << name << ": " << st.error().message();
  }
  // Replaces the asset's whole tag list and leaves the other fields unset, which means unchanged.
  // The updated record is dropped, and so is the news that the asset was missing: that case counts
  // as success here.
  Status SetTags(const std::string& id, Names names) {
    AssetChanges c;
    c.Tags = std::move(names);
    auto r = cat().UpdateAsset(id, c);
    if (!r) return Fail(std::move(r).error());
    return {};
  }
  // Like SetTags, for the whole list of project memberships. The ids must exist and be distinct,
  // otherwise the update is refused.
  Status SetProjects(const std::string& id, Names ids) {
    AssetChanges c;
    c.ProjectIDs = std::move(ids);
    auto r = cat().UpdateAsset(id, c);
    if (!r) return Fail(std::move(r).error());
    return {};
  }
  // ListTags gives an absent list when there are no tags at all; that is folded into an empty one
  // here. A test that cares about the difference must call ListTags itself.
  Names Vocabulary() {
    auto tags = cat().ListTags();
    EXPECT_TRUE(tags) << tags.error().message();
    return tags && *tags ? **tags : Names{};
  }
  // The ids of a listing's page, and where the next page starts.
  std::pair<Names, std::optional<ListPosition>> Read(const AssetQuery& q,
                                                     const ListPage& page = {}) {
    Names ids;
    auto cursor = cat().OpenAssetList(q, page);
    EXPECT_TRUE(cursor) << cursor.error().message();
    if (!cursor) return {ids, std::nullopt};
    // Next has three outcomes: an error, an empty value at the end of the page, or a record. The
    // first two both leave the loop, but only the error fails the test.
    for (;;) {
      auto next = cursor->Next();
      EXPECT_TRUE(next) << next.error().message();
      if (!next || !*next) break;
      ids.push_back((*next)->ID);
    }
    // The position is asked for once the page has been read to its end. It is empty when there is
    // nothing more to read.
    return {ids, cursor->NextPage()};
  }
  // Reads the listing without a page limit and keeps the full records, for tests that compare more
  // than ids. After an error it returns what was read so far, with the test already marked as
  // failed.
  std::vector<Asset> Records(const AssetQuery& q) {
    std::vector<Asset> out;
    auto cursor = cat().OpenAssetList(q, {});
    EXPECT_TRUE(cursor) << cursor.error().message();
    if (!cursor) return out;
    for (;;) {
      auto next = cursor->Next();
      EXPECT_TRUE(next) << next.error().message();
      if (!next || !*next) break;
      out.push_back(std::move(**next));
    }
    return out;
  }

  B backend_;
};

// Makes the suites read CatalogueContract/Sqlite and CatalogueContract/Pg where googletest would
// otherwise number them 0 and 1.
struct BackendName {
  template <typename B>
  static std::string GetName(int) {
    return B::kName;
  }
};

using Backends = ::testing::Types<SqliteBackend, PgBackend>;
// Each TYPED_TEST below is compiled once per backend. The fixture is then a base class that
// depends on a template parameter, which is why its members have to be reached through this->.
TYPED_TEST_SUITE(CatalogueContract, Backends, BackendName);

// Comparing two encodings compares all the encoded fields in one step and prints both records on a
// mismatch. The ordered JSON type keeps the fields in the order they were added, so the expected
// texts can be written out literally.
template <typename T>
std::string Encode(const T& value) {
  return http::EncodeJSON(Json(value));
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long
// message is not scanned.
bool HasPrefix(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Checks the shape only: "2000-01-01T00:00:00Z" has 20 characters with the T at index 10. The
// length comes first, so the index is in range for any string.
bool IsTimestamp(const std::string& s) {
  return s.size() == 20 && s[10] == 'T' && s.back() == 'Z';
}

// Drops the value and keeps success or the error, so that results of different value types fit in
// one table of Status.
template <typename R>
Status StatusOf(const R& r) {
  if (r) return {};
  return Fail(r.error());
}

// ---- Assets ----------------------------------------------------------------

TYPED_TEST(CatalogueContract, InsertedAssetReadsBackWithDefaultsAndListShapes) {
  Asset in = this->Add("a1", "photo.png", "desc");
  EXPECT_TRUE(IsTimestamp(in.CreatedAt)) << in.CreatedAt;
  EXPECT_EQ(in.CreatedAt, in.UpdatedAt);
  EXPECT_EQ(in.Version, 0) << "the caller's Version is left as it was";
  Asset a = this->Get("a1");
  // A record without tags or links encodes them as null, but one without projects as an empty
  // list. The two forms are part of the contract and must not be evened out.
  EXPECT_EQ(Encode(a), R"({"id":"a1","filename":"a1.bin","original_name":"photo.png",)"
                       R"("mime_type":"application/octet-stream","category":"image","size":10,)"
                       R"("description":"desc","license":"","source":"","version":1,"liked":0,)"
                       R"("thumbnail":"","tags":null,"project_ids":[],"linked_asset_ids":null,)"
                       R"("created_at":")" +
                           in.CreatedAt + R"(","updated_at":")" + in.UpdatedAt + R"("})");
  // The search text is wrapped in two percent signs, and 49998 + 2 = 50000 is SQLite's default
  // limit on the length of a LIKE pattern.
  EXPECT_EQ(this->cat().MaxSearchBytes(), 49998u);
}

// What no row has is a result, not an error, in every operation that takes
// a key; and a key that no row can have (a NUL byte, bytes that are no
// UTF-8) is no different from one that no row has.
TYPED_TEST(CatalogueContract, MissingRecordsAreNoErrorAnywhere) {
  this->Add("a");
  Catalogue& c = this->cat();
  // The explicit length 3 matters: built from the bare literal, the string would end at the NUL
  // and become "a", an asset that does exist and would then be changed.
  for (const std::string& id : {std::string("nope"), std::string("a\0b", 3), std::string("\xff")}) {
    // The id is traced as a list of byte values because it may not be valid UTF-8, which JSON text
    // must be.
    SCOPED_TRACE(Encode(std::vector<int>(id.begin(), id.end())));
    auto a = c.GetAsset(id);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_FALSE(*a);
    // A tag is given although the asset is missing, so a write that stored the name before looking
    // for the asset would show in the vocabulary check after the loop.
    auto updated = c.UpdateAsset(id, AssetChanges{"x", {}, {}, 1, Names{"t"}, Names{}});
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_FALSE(*updated);
    EXPECT_TRUE(c.UpdateAssetCategory(id, "3d"));
    EXPECT_TRUE(c.DeleteAsset(id));
    EXPECT_TRUE(c.RaiseAssetVersion(id, 5));
    EXPECT_TRUE(c.UnlinkAssets("a", id));
    EXPECT_TRUE(c.UpdateAssetNote(id, id, "b", true));
    EXPECT_TRUE(c.DeleteAssetNote(id, id));
    EXPECT_TRUE(c.DeleteAssetDistribution(id, id));
    EXPECT_TRUE(c.DeleteAssetVersion(id, 1));
    EXPECT_EQ(Encode(c.ListAssetNotes(id).value()), "[]");
    EXPECT_EQ(Encode(c.ListAssetDistributions(id).value()), "[]");
    EXPECT_EQ(Encode(c.ListAssetVersions(id).value()), "[]");
    EXPECT_EQ(Encode(c.LinkedAssets(id).value()), "[]");
    auto v = c.GetAssetVersion(id, 1);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_FALSE(*v);
    // Projects are the exception among the writes here: renaming or deleting a missing one is an
    // error of the kind kNoRows, with this exact message.
    for (Status st : {c.RenameProject(id, "x"), c.DeleteProject(id)}) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(ErrorKind::kNoRows));
      EXPECT_EQ(st.error().message(), "sql: no rows in result set");
    }
    // An asset can be locked by an id that has no row; the lease lasts no longer than this round
    // of the loop.
    auto lease = c.LockAsset(id);
    EXPECT_TRUE(lease) << lease.error().message();
    AssetQuery q;
    q.tag = id;
    EXPECT_EQ(this->Read(q).first, Names{});
    // Resetting the query leaves one filter in force at a time, so that each of the three meets
    // the odd key alone.
    q = {};
    q.category = id;
    EXPECT_EQ(this->Read(q).first, Names{});
    q = {};
    q.project_id = id;
    EXPECT_EQ(this->Read(q).first, Names{});
  }
  EXPECT_TRUE(this->Vocabulary().empty()) << "nothing written for a missing asset";
  EXPECT_EQ(this->Get("a").Version, 1);
}

// A refused write fails with its operation's context (the database's own
// words follow it, and differ) and leaves everything as it was.
TYPED_TEST(CatalogueContract, RefusedWritesFailWithTheirContextAndChangeNothing) {
  this->Add("a");
  this->AddProject("p1", "one");
  this->AddProject("p2", "two");
  ASSERT_TRUE(this->SetTags("a", {"old"}));
  ASSERT_TRUE(this->SetProjects("a", {"p1"}));
  // Taken after the set-up and compared as text at the end, so a change to any encoded field, the
  // tags and projects included, is noticed.
  const std::string before = Encode(this->Get("a"));
  Catalogue& c = this->cat();

  Asset dup;
  dup.ID = "a";
  models::Project taken{"p3", "one", "", ""};
  models::AssetNote note{"n", "ghost", "b", false, "", ""};
  models::AssetDistribution dist{"d", "ghost", "u", "", ""};
  models::AssetVersion version{"v", "ghost", 1, "f", "o", "m", 1, ""};
  Asset next = this->Get("a");
  // Asset "a" is at version 1, so a record that claims to keep its version 7 does not fit and the
  // replacement must be refused.
  next.Version = 2;
  models::AssetVersion stale{"v2", "a", 7, "f", "o", "m", 1, ""};
  struct Case {
    const char* what;
    Status status;
    std::string prefix;
  };
  // All but the project list is acceptable in these edits. The text "lost" and the tag "fresh"
  // must therefore disappear with the refused projects, which shows that the update is one
  // transaction.
  auto edit = [&](Names projects) {
    return StatusOf(c.UpdateAsset(
        "a", AssetChanges{"lost", "lost", {}, 1, Names{"fresh"}, std::move(projects)}));
  };
  // The initialisers run from top to bottom while the array is built, so all these writes have
  // been tried before the loop looks at the first status.
  const Case cases[] = {
      {"repeated asset id", c.InsertAsset(dup), "insert asset: "},
      {"taken project name", c.InsertProject(taken), "insert project: "},
      {"rename to a taken name", c.RenameProject("p2", "one"), "rename project: "},
      {"link to a missing asset", c.LinkAssets("a", "ghost"), "link assets: "},
      {"note of a missing asset", c.InsertAssetNote(note), "insert asset note: "},
      {"distribution of a missing asset", c.InsertAssetDistribution(dist),
       "insert asset distribution: "},
      {"version of a missing asset", c.CommitReplacement(version, next), "insert asset version: "},
      {"replacement of another version", c.CommitReplacement(stale, next),
       "set asset current file: asset changed meanwhile"},
      {"unknown project", edit({"p2", "unknown"}), "assign project: "},
      {"repeated project", edit({"p2", "p2"}), "assign project: "},
      {"empty project id", edit({""}), "assign project: "},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.status) << k.what;
    EXPECT_TRUE(HasPrefix(k.status.error().message(), k.prefix))
        << k.what << " gave: " << k.status.error().message();
    // A refusal must not look like a missing row, since callers tell the two apart by this kind.
    EXPECT_FALSE(k.status.error().Is(ErrorKind::kNoRows)) << k.what;
  }
  Status self = c.LinkAssets("a", "a");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message(), "cannot link an asset to itself");
  EXPECT_EQ(Encode(this->Get("a")), before);
  EXPECT_EQ(this->Vocabulary(), Names{"old"});
  // The stale replacement offered a version record as well; the empty list shows that it did not
  // stay behind.
  EXPECT_EQ(Encode(c.ListAssetVersions("a").value()), "[]");
  EXPECT_EQ(Encode(c.LinkedAssets("a").value()), "[]");
}

TYPED_TEST(CatalogueContract, UpdateAssetAppliesWhatIsGivenInOneCommit) {
  this->Add("a", "n.png", "old desc");
  this->AddProject("p1", "Zeta");
  this->AddProject("p2", "Alpha");
  const std::string kOld = "2000-01-01T00:00:00Z";
  // Timestamps count whole seconds, so an update right after the insert could leave the same text.
  // Starting from a date long past makes it certain whether updated_at was written.
  this->Exec("UPDATE assets SET updated_at = '" + kOld + "'");
  Catalogue& c = this->cat();

  auto same = c.UpdateAsset("a", AssetChanges{});
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->UpdatedAt, kOld) << "nothing given: updated_at stays";
  // Tags are trimmed, put in small letters, freed of repeats and sorted: "B", "a" and "b " become
  // "a" and "b".
  auto tags_only = c.UpdateAsset("a", AssetChanges{{}, {}, {}, {}, Names{"B", "a", "b "}, {}});
  ASSERT_TRUE(tags_only && *tags_only);
  EXPECT_EQ((*tags_only)->Tags, std::optional<Names>(Names{"a", "b"}));
  EXPECT_EQ((*tags_only)->UpdatedAt, kOld) << "tags do not touch updated_at";

  // An empty string is a given value and clears the description, unlike an unset field. The three
  // spellings of red collapse into one tag, and "!!!" and "" are dropped because nothing is left
  // of them after normalising.
  auto done = c.UpdateAsset("a", AssetChanges{"", "CC-BY", "camera", -1,
                                              Names{"Red", "red ", "RED", "!!!", ""},
                                              Names{"p1", "p2"}});
  ASSERT_TRUE(done && *done) << (done ? "missing" : done.error().message());
  EXPECT_EQ(Encode(**done), Encode(this->Get("a"))) << "the reply is the committed record";
  EXPECT_EQ((*done)->Description, "");
  EXPECT_EQ((*done)->License, "CC-BY");
  EXPECT_EQ((*done)->Source, "camera");
  EXPECT_EQ((*done)->Liked, -1);
  EXPECT_NE((*done)->UpdatedAt, kOld);
  EXPECT_EQ((*done)->Tags, std::optional<Names>(Names{"red"}));
  // Project p2 is named Alpha and p1 Zeta, so p2 comes first although it was given second.
  EXPECT_EQ((*done)->ProjectIDs, std::optional<Names>(Names{"p2", "p1"})) << "in name order";
  // The vocabulary keeps the names no asset carries any more, in byte order.
  EXPECT_EQ(this->Vocabulary(), (Names{"a", "b", "red"}));

  // Empty lists are given lists and remove what was there, where unset ones would change nothing.
  // Afterwards the tags read back as absent but the projects as an empty list.
  auto cleared = c.UpdateAsset("a", AssetChanges{{}, {}, {}, {}, Names{}, Names{}});
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_FALSE((*cleared)->Tags);
  EXPECT_EQ((*cleared)->ProjectIDs, std::optional<Names>(Names{}));

  this->Exec("UPDATE assets SET updated_at = '" + kOld + "'");
  ASSERT_TRUE(c.UpdateAssetCategory("a", "other"));
  Asset a = this->Get("a");
  EXPECT_EQ(a.Category, "other");
  EXPECT_NE(a.UpdatedAt, kOld);
}

// Deleting an asset takes every row of it along and keeps the vocabulary
// and the projects.
TYPED_TEST(CatalogueContract, DeletingAnAssetTakesItsRowsAlong) {
  this->Add("a");
  this->Add("b");
  this->AddProject("p", "P");
  ASSERT_TRUE(this->SetTags("a", {"t"}));
  ASSERT_TRUE(this->SetProjects("a", {"p"}));
  Catalogue& c = this->cat();
  ASSERT_TRUE(c.LinkAssets("a", "b"));
  models::AssetNote n{"n", "a", "x", false, "", ""};
  ASSERT_TRUE(c.InsertAssetNote(n));
  models::AssetDistribution d{"d", "a", "u", "", ""};
  ASSERT_TRUE(c.InsertAssetDistribution(d));
  models::AssetVersion v{"v", "a", 1, "a-v1.bin", "file.png", "m", 1, ""};
  Asset next = this->Get("a");
  next.Version = 2;
  ASSERT_TRUE(c.CommitReplacement(v, next));
  ASSERT_TRUE(c.DeleteAsset("a"));
  EXPECT_FALSE(c.GetAsset("a").value());
  // The link was made from "a"; it must be gone when seen from "b" too, or b's record would name
  // an asset that no longer exists.
  EXPECT_FALSE(this->Get("b").LinkedAssetIDs);
  EXPECT_TRUE(c.ListAssetNotes("a").value().empty());
  EXPECT_TRUE(c.ListAssetDistributions("a").value().empty());
  EXPECT_TRUE(c.ListAssetVersions("a").value().empty());
  EXPECT_EQ(this->Vocabulary(), Names{"t"});
  auto counts = c.CountProjectMembers().value();
  // The project itself survives and is still counted, now with 0 members.
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].Assets, 0);
  // What remains is the file of "b". The version record that the replacement made for "a" must not
  // be listed any more.
  auto files = c.ListCatalogueFiles().value();
  ASSERT_EQ(files.Assets.size(), 1u);
  EXPECT_TRUE(files.Versions.empty());
}

// ---- Listings --------------------------------------------------------------

TYPED_TEST(CatalogueContract, ListingFilters) {
  EXPECT_EQ(this->Read({}).first, Names{});
  this->Add("a", "photo.png", "My Photo at 50%", "image", 1);
  this->Add("b", "model.stl", "", "3d", -1);
  this->Add("c", "part50.dxf", "plain", "dxf", 0);
  this->AddProject("p", "P");
  ASSERT_TRUE(this->SetTags("a", {"red"}));
  ASSERT_TRUE(this->SetTags("b", {"red", "blue"}));
  ASSERT_TRUE(this->SetProjects("a", {"p"}));
  ASSERT_TRUE(this->SetProjects("c", {"p"}));
  struct Case {
    std::string search, category, project, tag;
    std::optional<int64_t> liked;
    Names want;  // sorted ids
  };
  // Filters given together must all hold: "image" with the tag blue gives nothing, because "a" is
  // the only image and is tagged red. The search "50%" finds "a" by its description and "c" by its
  // name part50.dxf, since either column may match.
  const Case cases[] = {
      {"", "", "", "", std::nullopt, {"a", "b", "c"}},
      {"50%", "", "", "", std::nullopt, {"a", "c"}},  // % is a wildcard
      {"photo", "", "", "", std::nullopt, {"a"}},     // ASCII case ignored
      {"_", "", "", "", std::nullopt, {"a", "b", "c"}},
      {"", "3d", "", "", std::nullopt, {"b"}},
      {"", "", "", "red", std::nullopt, {"a", "b"}},
      {"", "", "", "Red", std::nullopt, {}},  // not normalised
      {"", "", "p", "red", std::nullopt, {"a"}},
      {"", "", "p", "", std::nullopt, {"a", "c"}},
      {"", "", "", "", 0, {"c"}},
      {"", "", "", "", -1, {"b"}},
      {"plain", "dxf", "p", "", 0, {"c"}},
      {"", "image", "", "blue", std::nullopt, {}},
  };
  for (const Case& k : cases) {
    Names got = this->Read({k.search, k.category, k.project, k.tag, k.liked}).first;
    // Order is not the subject here, so the ids are sorted before they are compared.
    std::ranges::sort(got);
    EXPECT_EQ(got, k.want) << "search=" << k.search << " category=" << k.category
                           << " project=" << k.project << " tag=" << k.tag;
  }
}

// A listing reads the lists of many assets at once; each record must come
// out exactly as a read of that one asset gives it, under every filter.
TYPED_TEST(CatalogueContract, ListedRecordsEqualSingleReadsUnderEveryFilter) {
  this->Add("a", "photo.png", "red things", "image", 1);
  this->Add("b", "model.stl", "", "3d", -1);
  this->Add("c", "Part.DXF", "plain", "dxf", 0);
  this->Add("d", "photo2.png", "", "image", 1);
  this->Add("e", "e.txt", "", "other", 0);
  // Three assets now share one time and "e" is the oldest, so the listing has to settle a tie.
  // Newest first it runs a, d, c, b, e: within one time the greater id comes first.
  this->Exec(
      "UPDATE assets SET created_at = '2024-05-01T00:00:00Z' WHERE id IN ('b', 'c', 'd');"
      "UPDATE assets SET created_at = '2020-01-01T00:00:00Z' WHERE id = 'e';");
  this->AddProject("p1", "Zeta");
  this->AddProject("p2", "Alpha");
  this->AddProject("p3", "Mid");
  ASSERT_TRUE(this->SetTags("b", {"red", "blue", "x1", "x2", "x3", "x4", "x5", "zz", "aa", "mm",
                                  "x10", "x9"}));
  ASSERT_TRUE(this->SetTags("c", {"red"}));
  ASSERT_TRUE(this->SetTags("e", {"blue"}));
  ASSERT_TRUE(this->SetProjects("b", {"p1", "p2", "p3"}));
  ASSERT_TRUE(this->SetProjects("c", {"p1"}));
  ASSERT_TRUE(this->SetProjects("e", {"p2"}));
  Catalogue& c = this->cat();
  // "b" is given first in one link and second in two others, so its list is complete only if links
  // are read from both ends.
  ASSERT_TRUE(c.LinkAssets("b", "e"));
  ASSERT_TRUE(c.LinkAssets("c", "b"));
  ASSERT_TRUE(c.LinkAssets("d", "b"));
  ASSERT_TRUE(c.LinkAssets("c", "e"));
  // A membership of a project that is not there (behind the keys' back) is
  // left out by both reads alike.
  this->Exec("INSERT INTO asset_projects (asset_id, project_id) VALUES ('c', 'gone')");
  const AssetQuery queries[] = {
      {},
      {"photo", "", "", "", std::nullopt},
      {"", "image", "", "", std::nullopt},
      {"", "", "p1", "", std::nullopt},
      {"", "", "", "red", std::nullopt},
      {"", "", "", "", 1},
      {"", "", "p2", "blue", std::nullopt},
      {"PLAIN", "dxf", "p1", "red", 0},
      {"", "", "", "", std::nullopt, ListOrder::kName},
      {"", "", "", "", std::nullopt, ListOrder::kRating},
  };
  for (const AssetQuery& q : queries) {
    SCOPED_TRACE("search=" + q.search + " category=" + q.category + " project=" + q.project_id +
                 " tag=" + q.tag);
    std::vector<Asset> listed = this->Records(q);
    // Guards the comparison below, which two empty lists would pass without showing anything.
    EXPECT_FALSE(listed.empty());
    std::vector<Asset> single;
    // Each listed id is read again on its own, in listing order, so the two encodings must agree
    // in the order of records as well as in their content.
    for (const Asset& a : listed) single.push_back(this->Get(a.ID));
    EXPECT_EQ(Encode(listed), Encode(single));
  }
  std::vector<Asset> all = this->Records({});
  ASSERT_EQ(all.size(), 5u);
  ASSERT_EQ(all[3].ID, "b");
  // By project name the order is Alpha (p2), Mid (p3), Zeta (p1), not the order of the ids. The
  // linked ids come in id order.
  EXPECT_EQ(all[3].ProjectIDs, std::optional<Names>(Names{"p2", "p3", "p1"}));
  EXPECT_EQ(all[3].LinkedAssetIDs, std::optional<Names>(Names{"c", "d", "e"}));
}

// Every order is total and the same on every backend; a listing read page
// by page from the positions it gives is the whole listing, and a position
// that no row has (or that is no time at all) bounds it all the same.
TYPED_TEST(CatalogueContract, EveryOrderPagesThroughTheWholeListing) {
  struct Row {
    const char *id, *name, *created;
    int64_t size, liked;
  };
  // The rows are full of ties in time, name, size and rating, so an order that stopped at its main
  // key would not be total. The accented name begins with a byte above ASCII and sorts last, and
  // "B.png" sorts before "_.png" and "a.png".
  const Row rows[] = {
      {"m", "b.png", "2024-01-02T00:00:00Z", 5, 1},
      {"c", "B.png", "2024-01-01T00:00:00Z", 7, 0},
      {"x", "a.png", "2024-01-02T00:00:00Z", 5, -1},
      {"a", "\xc3\xa9.png", "2024-01-03T00:00:00Z", 9, 1},
      {"q", "b.png", "2024-01-01T00:00:00Z", 7, 0},
      {"b", "_.png", "2024-01-02T00:00:00Z", 1, 1},
      {"z", "a.png", "2024-01-01T00:00:00Z", 5, 0},
  };
  for (const Row& r : rows) this->Add(r.id, r.name, "", "other", r.liked, r.size);
  for (const Row& r : rows) {
    this->Exec(std::string("UPDATE assets SET created_at = '") + r.created + "' WHERE id = '" +
               r.id + "'");
  }
  struct Case {
    ListOrder order;
    Names want;
  };
  // Within equal sizes or ratings the newest order decides: x, m and z all have size 5, x and m
  // are newer than z, and x comes before m because its id is greater.
  const Case cases[] = {
      {ListOrder::kNewest, {"a", "x", "m", "b", "z", "q", "c"}},
      {ListOrder::kOldest, {"c", "q", "z", "b", "m", "x", "a"}},
      {ListOrder::kName, {"c", "b", "x", "z", "m", "q", "a"}},
      {ListOrder::kSize, {"a", "q", "c", "x", "m", "z", "b"}},
      {ListOrder::kRating, {"a", "m", "b", "z", "q", "c", "x"}},
  };
  for (const Case& k : cases) {
    AssetQuery q;
    q.order = k.order;
    SCOPED_TRACE(static_cast<int>(k.order));
    EXPECT_EQ(this->Read(q).first, k.want);
    // There are seven rows, so the limits cover single rows, uneven last pages, a page that fits
    // exactly and one larger than the listing.
    for (size_t limit : {1u, 2u, 3u, 7u, 8u}) {
      Names paged;
      std::optional<ListPosition> after;
      // Limit 1 needs seven pages. The cap of ten ends the loop if a position ever failed to move
      // the listing forward.
      for (int pages = 0; pages < 10; ++pages) {
        auto [ids, next] = this->Read(q, {after, limit});
        EXPECT_LE(ids.size(), limit);
        paged.insert(paged.end(), ids.begin(), ids.end());
        if (!next) break;
        EXPECT_EQ(next->id, ids.back());
        after = next;
      }
      EXPECT_EQ(paged, k.want) << "limit " << limit;
    }
  }

  struct PositionCase {
    ListPosition after;
    Names want;
  };
  // A position is a bound and need not be a row. At one time ids run downwards, so after "n" come
  // m and b but not x. The time with a byte 0xff appended sorts just above the plain one, so all
  // three rows of that time follow, whatever their ids.
  const PositionCase positions[] = {
      {{"2024-01-02T00:00:00Z", "n"}, {"m", "b", "z", "q", "c"}},  // no row has it
      {{"9999", ""}, {"a", "x", "m", "b", "z", "q", "c"}},         // no time: compared as text
      {{"2024-01-02T00:00:00Z\xff", "a"}, {"x", "m", "b", "z", "q", "c"}},
      {{"", "z", ListOrder::kName, "a.png"}, {"m", "q", "a"}},
      {{"", "\xff", ListOrder::kName, "b.png"}, {"a"}},
      {{"2024-01-01T00:00:00Z", "q", ListOrder::kSize, "", 7}, {"c", "x", "m", "z", "b"}},
  };
  for (const PositionCase& p : positions) {
    AssetQuery q;
    q.order = p.after.order;
    EXPECT_EQ(this->Read(q, {p.after, std::nullopt}).first, p.want)
        << p.after.created_at << " " << p.after.original_name << " " << p.after.id;
  }
  AssetQuery q;
  q.order = ListOrder::kName;
  // This position names no order and so carries the default, newest first. Used under the name
  // order it is refused instead of being read as a bound on names.
  auto other = this->cat().OpenAssetList(q, {ListPosition{"2024-01-01T00:00:00Z", "a"}, 1});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "list assets: the position is of another order");
}

// Keeps what ReadAssetIndex reports: one Asset call per asset in listing order, and Member calls
// that refer to an asset by its place in that order. The text arrives as views and is copied into
// strings, so nothing here depends on the reader's buffers.
struct IndexRecorder : AssetIndexVisitor {
  Names ids, categories;
  std::vector<std::pair<size_t, std::string>> members;
  Status Asset(std::string_view id, std::string_view category, std::string_view) override {
    ids.emplace_back(id);
    categories.emplace_back(category);
    return {};
  }
  Status Member(size_t position, std::string_view project_id) override {
    members.emplace_back(position, project_id);
    return {};
  }
};

// The search is SQLite's LIKE "%text%" on either column ("%" and "_" as
// wildcards, ASCII case ignored and no other), on every backend: each
// search gives the ids that SQLite's own LIKE gives over the same rows.
TYPED_TEST(CatalogueContract, SearchIsSqlitesLike) {
  struct Row {
    const char *id, *name, *description;
  };
  std::vector<Row> rows = {
      {"a01", "Holiday Photo.JPG", "Sunset at the beach"},
      {"a02", "holiday_photo_2.jpg", ""},
      {"a03", "CAF\u00c9 menu.pdf", "Menu du caf\u00e9"},
      {"a04", "caf\u00e9-interior.png", "\u00c9COLE"},
      {"a05", "\u00e9cole.png", "Stra\u00dfe in K\u00f6ln"},
      {"a06", "STRASSE.txt", "100% cotton_sample"},
      {"a07", "report_50%.xlsx", "Quarterly report"},
      {"a08", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
       "\u0391\u0392\u0393 \u03b4\u03ad\u03bb\u03c4\u03b1"},
      {"a09", "kelvin \u212a.txt", "k-value"},
      {"a10", "\u65e5\u672c\u8a9e\u30d5\u30a1\u30a4\u30eb.png", "\u5199\u771f"},
      {"a11", "emoji \U0001F600 party.gif", "\U0001F389 fun"},
      {"a12", "quote\"name\".txt", "a*b(c) NEAR x:y AND z"},
      {"a13", "plain.bin", "mentions a holiday photo"},
      {"a15", "\u0130stanbul.png", "istanbul"},
  };
  // Only a backend that stores any bytes gets the row with broken UTF-8. It is added before the
  // reference table is filled, so both sides hold the same rows; the searches with broken bytes
  // are run on both backends.
  if (TypeParam::kAnyBytes)
    rows.push_back({"a14",
                    "bad\xff\xfe"
                    "name.bin",
                    "\xc3(broken"});
  // The expected answers come from a plain in-memory SQLite table and not from lists written by
  // hand, so a new row or search needs no expected ids.
  sqlite3* ref = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &ref), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(ref, "CREATE TABLE t (id TEXT, name TEXT, description TEXT)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  for (const Row& r : rows) {
    this->Add(r.id, r.name, r.description);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(ref, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr),
              SQLITE_OK);
    // SQLITE_STATIC tells SQLite not to copy the text. That suits string literals, which outlive
    // the statement; the length -1 means up to the NUL.
    sqlite3_bind_text(st, 1, r.id, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, r.name, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.description, -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  // Gives the reference answer, in id order. The number in ?1 lets one bound pattern serve both
  // columns.
  auto like = [&](const std::string& search) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(ref,
                                 "SELECT id FROM t WHERE name LIKE ?1 OR description LIKE ?1 "
                                 "ORDER BY id",
                                 -1, &st, nullptr),
              SQLITE_OK);
    const std::string pattern = "%" + search + "%";
    // The length is passed explicitly because one of the searches contains a NUL byte, at which a
    // length of -1 would cut the pattern short.
    sqlite3_bind_text(st, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    Names ids;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return ids;
  };
  // Only ASCII letters are folded. "caf" with a small accented e finds a03 by its description and
  // a04 by its name, while the form in capitals finds a03 alone, by its name. The 300 underscores
  // ask for at least 300 characters, which no row has.
  const std::string searches[] = {
      "h",
      "ph",
      "pho",
      "PHOTO",
      "Holiday Photo",
      "photo_",
      "holiday%photo",
      "holi_ay",
      "%",
      "_",
      "__",
      "___",
      "50%",
      "0%c",
      "t_n_s",
      "caf\u00e9",
      "CAF\u00c9",
      "Caf\u00e9",
      "caf",
      "\u00e9cole",
      "\u00c9COLE",
      "cole",
      "stra\u00dfe",
      "STRASSE",
      "strasse",
      "\u00dfe",
      "\u03b4\u03ad\u03bb",
      "\u0394\u0388\u039b",
      "\u03b5\u03bb\u03bb",
      "\u0395\u039b\u039b",
      "k-v",
      "\u212a",
      "kelvin k",
      "kelvin \u212a",
      "\u65e5\u672c\u8a9e",
      "\u672c\u8a9e",
      "\U0001F600 p",
      "\U0001F389",
      "\"name\"",
      "a*b(c)",
      "NEAR",
      "x:y",
      "AND z",
      "report_50",
      "nothing here",
      "\xff\xfe",
      "ename",
      "\xc3(",
      "(broken",
      "istanbul",
      "\u0130stan",
      "ISTANBUL",
      "a%b%c%d",
      "ri%rt",
      "menu du",
      std::string("hol\0iday", 8),
      "\xc3\xa9\xff",
      "\xf4\x90\x80\x80",
      std::string(300, '_'),
  };
  for (const std::string& s : searches) {
    AssetQuery q;
    q.search = s;
    Names got = this->Read(q).first;
    // The listing comes newest first and the reference by id, so the ids are sorted before
    // comparing.
    std::ranges::sort(got);
    EXPECT_EQ(got, like(s)) << "search \"" << s << "\"";
  }
  sqlite3_close(ref);

  // The longest search is MaxSearchBytes; a longer one fails.
  AssetQuery q;
  // Each underscore stands for one character, so a search at the limit is accepted and simply
  // matches nothing. One more byte makes it fail.
  q.search = std::string(this->cat().MaxSearchBytes(), '_');
  EXPECT_EQ(this->Read(q).first.size(), 0u);
  q.search += "_";
  auto cursor = this->cat().OpenAssetList(q, {});
  // A backend may report the failure when the cursor is opened or when the first record is read;
  // the contract leaves that open, and either error is checked.
  Status failed = cursor ? StatusOf(cursor->Next()) : StatusOf(cursor);
  ASSERT_FALSE(failed) << "a search longer than MaxSearchBytes fails";
  EXPECT_NE(failed.error().message().find("LIKE or GLOB pattern too complex"), std::string::npos)
      << failed.error().message();
  IndexRecorder index;
  // The index refuses the same search under its own context, here with the full message fixed for
  // both backends.
  Status st = this->cat().ReadAssetIndex(q, index);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "asset index: LIKE or GLOB pattern too complex");
}

// The compact index is the listing (its ids in its order, each asset's
// category and created_at) and the memberships GetAsset gives, whichever
// way it reads them.
TYPED_TEST(CatalogueContract, AssetIndexIsTheListingAndItsMemberships) {
  for (const char* name : {"Boat", "Shed", "Gone"})
    this->AddProject(std::string("p-") + name, name);
  const char* names[] = {"a.jpg", "b.txt", "c.jpg", "d.txt", "e.jpg", "f.jpg"};
  for (size_t i = 0; i < std::size(names); ++i) {
    // The ids run down from id-9 to id-4 while the names run up, so listings by name and by id
    // differ.
    const std::string id = "id-" + std::to_string(9 - i);
    this->Add(id, names[i], "", i % 2 == 0 ? "image" : "other", static_cast<int64_t>(i % 3) - 1,
              static_cast<int64_t>(i % 2));
    Names in;
    // The first and fifth assets join Boat, the second and fourth Shed, and the third and sixth
    // neither. Positions without members therefore occur between those that have some.
    if (i % 3 != 2) in.push_back(i % 2 == 0 ? "p-Boat" : "p-Shed");
    if (i == 0 || i == 4) in.push_back("p-Gone");
    ASSERT_TRUE(this->SetProjects(id, in));
  }
  // Takes the memberships of the first and fifth assets in this project along, so neither way of
  // reading the index may still report them.
  ASSERT_TRUE(this->cat().DeleteProject("p-Gone"));
  std::vector<AssetQuery> queries = {{},
                                     {"jpg", "", "", "", std::nullopt},
                                     {"", "other", "", "", std::nullopt},
                                     {"", "", "p-Boat", "", std::nullopt},
                                     {"none", "", "", "", std::nullopt}};
  for (ListOrder order :
       {ListOrder::kOldest, ListOrder::kName, ListOrder::kSize, ListOrder::kRating}) {
    AssetQuery q;
    q.order = order;
    queries.push_back(q);
  }
  for (const AssetQuery& q : queries) {
    SCOPED_TRACE("search=" + q.search + " category=" + q.category + " project=" + q.project_id +
                 " order=" + std::to_string(static_cast<int>(q.order)));
    IndexRecorder index, scanned;
    ASSERT_TRUE(this->cat().ReadAssetIndex(q, index));
    // The pass over every membership that a long listing takes instead.
    ASSERT_TRUE(ops::ReadAssetIndex(this->backend_.ops(), q, scanned, 0));
    // The members of the index come in no promised order, so both recordings and the expected list
    // are sorted. The ids are left as they come, because their order is part of the test.
    std::ranges::sort(scanned.members);
    std::vector<Asset> listed = this->Records(q);
    Names ids, categories;
    std::vector<std::pair<size_t, std::string>> want;
    for (size_t p = 0; p < listed.size(); ++p) {
      ids.push_back(listed[p].ID);
      categories.push_back(listed[p].Category);
      // The expected position is the asset's index in the full listing. The project list can be
      // dereferenced because it is present even when it is empty.
      for (const std::string& project : *listed[p].ProjectIDs) want.emplace_back(p, project);
    }
    std::ranges::sort(index.members);
    std::ranges::sort(want);
    EXPECT_EQ(index.ids, ids);
    EXPECT_EQ(index.categories, categories);
    EXPECT_EQ(index.members, want);
    EXPECT_EQ(scanned.ids, ids);
    EXPECT_EQ(scanned.members, want);
  }
}

TYPED_TEST(CatalogueContract, AssetsByIdComeInTheirOrderFromOneSnapshot) {
  this->Add("a");
  this->Add("b");
  // A missing id and one that is no UTF-8 are passed over without an error, and a repeated id
  // gives its record again: five ids asked for, three records back.
  auto cursor = this->cat().OpenAssetsByID({"b", "ghost", "a", "b", std::string("\xff")});
  ASSERT_TRUE(cursor) << cursor.error().message();
  Names got;
  for (;;) {
    auto next = cursor->Next();
    ASSERT_TRUE(next) << next.error().message();
    if (!*next) break;
    got.push_back((*next)->ID);
  }
  EXPECT_EQ(got, (Names{"b", "a", "b"}));
  // A cursor over given ids is not a page of a listing, so there is no position to go on from.
  EXPECT_FALSE(cursor->NextPage());
}

// ---- Projects, tags, links ---------------------------------------------------

TYPED_TEST(CatalogueContract, ProjectsSortBytewiseAndCountTheirMembers) {
  Catalogue& c = this->cat();
  // With no project at all the list is absent and not merely empty.
  EXPECT_FALSE(c.ListProjects().value());
  this->AddProject("1", "beta");
  this->AddProject("2", "alpha");
  this->AddProject("3", "Alpha");
  this->AddProject("4", "\xc3\xa9t\xc3\xa9");
  this->Add("a");
  this->Add("b");
  ASSERT_TRUE(this->SetProjects("a", {"1", "2"}));
  ASSERT_TRUE(this->SetProjects("b", {"1"}));
  auto list = c.ListProjects();
  ASSERT_TRUE(list && *list);
  Names names;
  for (const auto& p : **list) {
    names.push_back(p.Name);
    EXPECT_TRUE(IsTimestamp(p.CreatedAt)) << p.CreatedAt;
  }
  EXPECT_EQ(names, (Names{"Alpha", "alpha", "beta", "\xc3\xa9t\xc3\xa9"}));
  std::vector<std::pair<std::string, int64_t>> counts;
  // Building a vector in the loop header keeps the rows alive for the whole loop. Looping straight
  // over value() of the temporary result would leave the loop with a destroyed object in C++20.
  for (const ProjectCount& pc : std::vector<ProjectCount>(c.CountProjectMembers().value())) {
    counts.emplace_back(pc.ProjectID, pc.Assets);
  }
  // The counts come in the order of the project names, not of the ids, and include projects
  // without members: Alpha 0, alpha 1, beta 2 and the accented name 0.
  EXPECT_EQ(counts,
            (std::vector<std::pair<std::string, int64_t>>{{"3", 0}, {"2", 1}, {"1", 2}, {"4", 0}}));

  EXPECT_TRUE(c.RenameProject("1", "beta")) << "its own name counts as a change";
  ASSERT_TRUE(c.RenameProject("1", "zed"));
  // Deleting a project ends its memberships but leaves the assets; "a" was in 1 and 2 and stays in
  // 1.
  ASSERT_TRUE(c.DeleteProject("2"));
  EXPECT_EQ(this->Get("a").ProjectIDs, std::optional<Names>(Names{"1"}));
  names.clear();
  auto renamed = c.ListProjects();
  ASSERT_TRUE(renamed && *renamed);
  for (const auto& p : **renamed) names.push_back(p.Name);
  EXPECT_EQ(names, (Names{"Alpha", "zed", "\xc3\xa9t\xc3\xa9"}));
}

TYPED_TEST(CatalogueContract, TagsSortBytewise) {
  this->Add("a");
  EXPECT_FALSE(this->cat().ListTags().value()) << "no tag ever set: absent";
  // Normalising strips the dashes around "-x-" but keeps the one inside "b-2".
  ASSERT_TRUE(this->SetTags("a", {"b-2", "a", "0", "-x-", "b"}));
  EXPECT_EQ(this->Get("a").Tags, std::optional<Names>(Names{"0", "a", "b", "b-2", "x"}));
  EXPECT_EQ(this->Vocabulary(), (Names{"0", "a", "b", "b-2", "x"}));
  AssetQuery q;
  q.tag = "b-2";
  EXPECT_EQ(this->Read(q).first, Names{"a"});
}

// Links are undirected, stored once, and listed in byte order of ids:
// capitals before small letters, bytes above 0x7f after all of ASCII.
TYPED_TEST(CatalogueContract, LinksAreUndirectedAndSortBytewise) {
  // A two-byte letter whose first byte, 0xc3, is above all of ASCII. It must sort after "m" on
  // both backends, although an English collation would put it near "e".
  const std::string kE = "\xc3\xa9";
  for (const std::string& id : {std::string("m"), std::string("Z"), std::string("a"), kE}) {
    this->Add(id);
  }
  Catalogue& c = this->cat();
  ASSERT_TRUE(c.LinkAssets("m", kE));
  ASSERT_TRUE(c.LinkAssets(kE, "m")) << "linking a linked pair succeeds";
  ASSERT_TRUE(c.LinkAssets("Z", "m"));
  ASSERT_TRUE(c.LinkAssets("m", "a"));
  ASSERT_TRUE(c.LinkAssets(kE, "Z"));
  // If the repeated link had been stored a second time, the accented id would appear twice in this
  // list.
  EXPECT_EQ(this->Get("m").LinkedAssetIDs, std::optional<Names>(Names{"Z", "a", kE}));
  EXPECT_EQ(this->Get("Z").LinkedAssetIDs, std::optional<Names>(Names{"m", kE}));
  auto linked = c.LinkedAssets("m");
  ASSERT_TRUE(linked);
  Names ids;
  for (const Asset& a : *linked) {
    ids.push_back(a.ID);
    EXPECT_EQ(Encode(a), Encode(this->Get(a.ID))) << "complete records";
  }
  EXPECT_EQ(ids, (Names{"Z", "a", kE}));
  // The ids are given in the opposite order to the linking, and the pair must still be found.
  ASSERT_TRUE(c.UnlinkAssets(kE, "m"));
  ASSERT_TRUE(c.UnlinkAssets("a", "m"));
  ASSERT_TRUE(c.UnlinkAssets("a", "Z")) << "never linked";
  EXPECT_EQ(this->Get("m").LinkedAssetIDs, std::optional<Names>(Names{"Z"}));
}

// ---- Notes, distributions, versions ----------------------------------------

// Newest first; those of one second in the order they were made.
TYPED_TEST(CatalogueContract, NotesListNewestFirstAndUpdateWhatIsGiven) {
  this->Add("a");
  this->Add("b");
  Catalogue& c = this->cat();
  // The order of making differs from the order of ids, so a tie broken by id would be noticed
  // further down.
  for (const char* id : {"n3", "n1", "n4", "n2", "n0"}) {
    models::AssetNote n{id, "a", std::string("body ") + id, false, "", ""};
    ASSERT_TRUE(c.InsertAssetNote(n));
    EXPECT_TRUE(IsTimestamp(n.CreatedAt));
    EXPECT_EQ(n.CreatedAt, n.UpdatedAt);
  }
  // Puts all notes in one second and then moves n2 a year later. The other four tie, and the order
  // in which they were made has to decide: n3, n1, n4, n0.
  this->Exec(
      "UPDATE asset_notes SET created_at = '2001-01-01T00:00:00Z', "
      "updated_at = '2001-01-01T00:00:00Z';"
      "UPDATE asset_notes SET created_at = '2002-01-01T00:00:00Z' WHERE id = 'n2'");
  auto ids = [&] {
    Names out;
    for (const auto& n : std::vector<models::AssetNote>(c.ListAssetNotes("a").value()))
      out.push_back(n.ID);
    return out;
  };
  EXPECT_EQ(ids(), (Names{"n2", "n3", "n1", "n4", "n0"}));
  // Reads the notes afresh on each call. An unknown id gives a blank note, so that the expectation
  // on it fails with a readable message.
  auto note = [&](const std::string& id) {
    for (const auto& n : std::vector<models::AssetNote>(c.ListAssetNotes("a").value())) {
      if (n.ID == id) return n;
    }
    return models::AssetNote{};
  };
  EXPECT_EQ(Encode(note("n1")), R"({"id":"n1","asset_id":"a","body":"body n1","resolved":false,)"
                                R"("created_at":"2001-01-01T00:00:00Z",)"
                                R"("updated_at":"2001-01-01T00:00:00Z"})");
  ASSERT_TRUE(c.UpdateAssetNote("a", "n1", std::nullopt, std::nullopt));
  EXPECT_EQ(note("n1").UpdatedAt, "2001-01-01T00:00:00Z") << "nothing given: no statement";
  ASSERT_TRUE(c.UpdateAssetNote("a", "n1", std::nullopt, true));
  EXPECT_EQ(note("n1").Body, "body n1");
  EXPECT_TRUE(note("n1").Resolved);
  EXPECT_NE(note("n1").UpdatedAt, "2001-01-01T00:00:00Z");
  EXPECT_EQ(note("n1").CreatedAt, "2001-01-01T00:00:00Z");
  // Both an empty body and false are given values and are written; only an unset argument leaves
  // its field alone.
  ASSERT_TRUE(c.UpdateAssetNote("a", "n1", "", false));
  EXPECT_EQ(note("n1").Body, "");
  EXPECT_FALSE(note("n1").Resolved);
  EXPECT_EQ(ids(), (Names{"n2", "n3", "n1", "n4", "n0"})) << "a change does not move a note";

  // Under another asset the note is not found and nothing changes.
  ASSERT_TRUE(c.UpdateAssetNote("b", "n2", "hijack", true));
  ASSERT_TRUE(c.DeleteAssetNote("b", "n2"));
  EXPECT_EQ(note("n2").Body, "body n2");
  ASSERT_TRUE(c.DeleteAssetNote("a", "n2"));
  EXPECT_EQ(ids(), (Names{"n3", "n1", "n4", "n0"}));
}

TYPED_TEST(CatalogueContract, DistributionsListNewestFirst) {
  this->Add("a");
  this->Add("b");
  Catalogue& c = this->cat();
  for (const char* id : {"d3", "d1", "d4", "d2"}) {
    models::AssetDistribution d{id, "a", "https://x.example/1", id, ""};
    ASSERT_TRUE(c.InsertAssetDistribution(d));
    EXPECT_TRUE(IsTimestamp(d.CreatedAt));
  }
  // As with the notes, three records share a second and d4 is made the newest, which leaves d3,
  // d1, d2 in the order they were made.
  this->Exec(
      "UPDATE asset_distributions SET created_at = '2001-01-01T00:00:00Z';"
      "UPDATE asset_distributions SET created_at = '2002-01-01T00:00:00Z' WHERE id = 'd4'");
  auto ids = [&] {
    Names out;
    for (const auto& d :
         std::vector<models::AssetDistribution>(c.ListAssetDistributions("a").value()))
      out.push_back(d.ID);
    return out;
  };
  EXPECT_EQ(ids(), (Names{"d4", "d3", "d1", "d2"}));
  EXPECT_EQ(Encode(c.ListAssetDistributions("a").value()[1]),
            R"({"id":"d3","asset_id":"a","url":"https://x.example/1","label":"d3",)"
            R"("created_at":"2001-01-01T00:00:00Z"})");
  ASSERT_TRUE(c.DeleteAssetDistribution("b", "d1"));
  ASSERT_TRUE(c.DeleteAssetDistribution("a", "d1"));
  EXPECT_EQ(ids(), (Names{"d4", "d3", "d2"}));
}

// A replacement is one commit: the record of the old file and the asset at
// the new one; the version numbers only go up.
TYPED_TEST(CatalogueContract, ReplacementsKeepVersionRecords) {
  this->Add("a", "pic.png");
  this->Add("b");
  Catalogue& c = this->cat();
  this->Exec("UPDATE assets SET updated_at = '2000-01-01T00:00:00Z'");
  // Round 1 keeps a.bin as version 1 and moves the asset to a-2.stl at version 2. After round 3
  // the records hold a.bin, a-2.stl and a-3.stl, and the asset is at a-4.stl, version 4, with size
  // 300.
  for (int64_t n : {1, 2, 3}) {
    // The asset is read again in each round, because the record has to describe the file that is
    // current just before the replacement.
    Asset current = this->Get("a");
    models::AssetVersion record{
        "v" + std::to_string(n), "a",          n, current.Filename, current.OriginalName,
        current.MimeType,        current.Size, ""};
    Asset next = current;
    next.Filename = "a-" + std::to_string(n + 1) + ".stl";
    next.OriginalName = "part.stl";
    next.MimeType = "model/stl";
    next.Category = "3d";
    next.Size = 100 * n;
    next.Version = n + 1;
    ASSERT_TRUE(c.CommitReplacement(record, next));
    EXPECT_TRUE(IsTimestamp(record.CreatedAt));
    Asset now = this->Get("a");
    EXPECT_EQ(now.Version, n + 1);
    EXPECT_EQ(now.Filename, next.Filename);
    EXPECT_EQ(now.Category, "3d");
    EXPECT_EQ(now.Size, 100 * n);
    // The record and the asset get one and the same time, as parts of one commit.
    EXPECT_EQ(now.UpdatedAt, record.CreatedAt);
  }
  auto list = c.ListAssetVersions("a").value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Version, 3);
  EXPECT_EQ(list[2].Version, 1);
  EXPECT_EQ(Encode(list[2]), R"({"id":"v1","asset_id":"a","version":1,"filename":"a.bin",)"
                             R"("original_name":"pic.png","mime_type":"application/octet-stream",)"
                             R"("size":10,"created_at":")" +
                                 list[2].CreatedAt + R"("})");
  auto two = c.GetAssetVersion("a", 2);
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->Filename, "a-2.stl");
  // Version 4 is the asset's current file, and only replaced files have a record.
  EXPECT_FALSE(c.GetAssetVersion("a", 4).value());
  ASSERT_TRUE(c.DeleteAssetVersion("a", 9));
  ASSERT_TRUE(c.DeleteAssetVersion("a", 2));
  EXPECT_EQ(c.ListAssetVersions("a").value().size(), 2u);

  // Raising to 5 and then to 3 leaves 5, so a number once reached is not given out again. The old
  // updated_at shows that raising does not count as an edit of the asset.
  ASSERT_TRUE(c.RaiseAssetVersion("b", 5));
  ASSERT_TRUE(c.RaiseAssetVersion("b", 3));
  EXPECT_EQ(this->Get("b").Version, 5) << "only raised";
  EXPECT_EQ(this->Get("b").UpdatedAt, "2000-01-01T00:00:00Z");

  CatalogueFiles files = c.ListCatalogueFiles().value();
  std::vector<std::tuple<std::string, std::string, int64_t, int64_t>> assets;
  for (const AssetFileRow& r : files.Assets)
    assets.emplace_back(r.ID, r.Filename, r.Size, r.Version);
  // The file lists come in no promised order, so they are sorted first. "b" still has its first
  // file but the raised version 5.
  std::ranges::sort(assets);
  EXPECT_EQ(assets, (std::vector<std::tuple<std::string, std::string, int64_t, int64_t>>{
                        {"a", "a-4.stl", 300, 4}, {"b", "b.bin", 10, 5}}));
  std::vector<std::tuple<std::string, int64_t, std::string>> versions;
  for (const VersionFileRow& r : files.Versions)
    versions.emplace_back(r.AssetID, r.Version, r.Filename);
  std::ranges::sort(versions);
  // The record of version 2 was deleted above, which leaves a gap; the remaining records keep
  // their numbers.
  EXPECT_EQ(versions, (std::vector<std::tuple<std::string, int64_t, std::string>>{
                          {"a", 1, "a.bin"}, {"a", 3, "a-3.stl"}}));
}

// A library moved to PostgreSQL lists what it listed before: notes and
// distributions of one second too, which come in the order they were made.
TEST(CatalogueCopy, MovedCatalogueListsRecordsOfOneSecondInTheirOrder) {
  // Declared before the catalogue, so it is destroyed after it, when the database file has been
  // closed.
  kivo::testing::TempDir dir;
  auto sqlite = OpenSqliteCatalogue(dir.File("kivo.db"));
  ASSERT_TRUE(sqlite) << sqlite.error().message();
  Catalogue& from = **sqlite;
  Asset a;
  a.ID = "a";
  ASSERT_TRUE(from.InsertAsset(a));
  // The ids are out of order on purpose: sorted by id, the copy would read 1, 2, 3, 4 and the test
  // would notice.
  for (const char* id : {"3", "1", "4", "2"}) {
    models::AssetNote n{id, "a", "", false, "", ""};
    ASSERT_TRUE(from.InsertAssetNote(n));
    models::AssetDistribution d{id, "a", "u", "", ""};
    ASSERT_TRUE(from.InsertAssetDistribution(d));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("kivo.db").c_str(), &raw), SQLITE_OK);
  // The inserts might fall into two different seconds. Giving all the records one time makes the
  // order of making the only thing that can tell them apart.
  EXPECT_EQ(sqlite3_exec(raw,
                         "UPDATE asset_notes SET created_at = '2001-01-01T00:00:00Z';"
                         "UPDATE asset_distributions SET created_at = '2001-01-01T00:00:00Z'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto url = NewPgDatabase();
  ASSERT_TRUE(url) << url.error().message();
  // The copy reads through the handle of the SQLite catalogue, which stays open and is listed
  // again below as the reference.
  auto copied = CopyCatalogueToPostgres((*sqlite)->handle(), *url);
  ASSERT_TRUE(copied) << copied.error().message();
  auto to = PgCatalogue::Open(*url);
  ASSERT_TRUE(to) << to.error().message();
  // The cast gives both pointers the same type, which a braced list in a loop needs. One set of
  // expectations then covers the source and the copy.
  for (Catalogue* c : {&from, static_cast<Catalogue*>(to->get())}) {
    Names notes, distributions;
    // If the listing fails, value_or puts an empty list in its place, and the comparison with four
    // ids then fails.
    for (const auto& n : c->ListAssetNotes("a").value_or(std::vector<models::AssetNote>{})) {
      notes.push_back(n.ID);
    }
    for (const auto& d :
         c->ListAssetDistributions("a").value_or(std::vector<models::AssetDistribution>{})) {
      distributions.push_back(d.ID);
    }
    EXPECT_EQ(notes, (Names{"3", "1", "4", "2"})) << (c == &from ? "sqlite" : "pg");
    EXPECT_EQ(distributions, (Names{"3", "1", "4", "2"})) << (c == &from ? "sqlite" : "pg");
  }
}

}  // namespace
}  // namespace kivo::db
