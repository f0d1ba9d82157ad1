// The catalogue functions: assets, tags, projects, links, notes,
// distributions and version records, each against a fresh database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/search_index.h"
#include "http/reply.h"
#include "temp_dir.h"

namespace kivo::db {
namespace {

using models::Asset;
using Names = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// A fresh catalogue in its own directory under /tmp, plus a plain second
// connection to the same file for setting up what no function writes
// (old timestamps, failing triggers) and for counting rows.
class CatalogueTest : public ::testing::Test {
 protected:
  // The catalogue is opened first, because Open is what brings the file and its tables into being;
  // the second connection then finds a finished schema. A fatal failure here makes GoogleTest skip
  // the test body but still run TearDown, which copes with a raw_ that is still null, since
  // closing a null handle does nothing.
  void SetUp() override {
    auto db = Open(dir_.File("kivo.db"));
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_EQ(sqlite3_open(dir_.File("kivo.db").c_str(), &raw_), SQLITE_OK);
  }
  void TearDown() override {
    // Both connections are closed here, before the fixture's members are destroyed. The directory
    // outlives them in any case, because dir_ is declared first and members are destroyed in
    // reverse order.
    sqlite3_close(raw_);
    db_.reset();
  }

  // Runs one or more statements separated by semicolons, stopping at the first that fails. A
  // failure is recorded without ending the test, so later expectations may fail as a consequence
  // of it.
  void Raw(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
    // The message was allocated by SQLite and has to be released by its own function, which
    // accepts the null left by a successful run.
    sqlite3_free(msg);
  }
  // Gives the first column of the first row as text, so counts are compared with strings such as
  // "3". A query without rows gives "<no row>", which no expected count can equal.
  std::string RawText(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out = "<no row>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      // The text is copied into the string before the statement is finalized, because SQLite's
      // pointer is no longer valid after that.
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  // Inserts an asset with the given id and optional fields.
  Asset Add(const std::string& id, const std::string& name = "file.png",
            const std::string& description = "", const std::string& category = "image",
            int64_t liked = 0) {
    Asset a;
    a.ID = id;
    a.Filename = id + ".bin";
    a.OriginalName = name;
    a.MimeType = "application/octet-stream";
    a.Category = category;
    a.Size = 10;
    a.Description = description;
    a.Liked = liked;
    // InsertAsset writes the timestamps it chose into this record, so the returned copy carries
    // them, while its Version stays 0 although the stored row has 1.
    auto st = InsertAsset(*db_, a);
    // The streamed part of a GoogleTest assertion is evaluated only when the assertion fails, so
    // error() is not asked for on a success.
    EXPECT_TRUE(st) << id << ": " << st.error().message();
    return a;
  }
  // The result has two layers: the outer one holds an error, the inner one says whether the asset
  // exists. Either kind of failure is reported here and an empty record returned, so callers can
  // read fields without checking again.
  Asset Get(const std::string& id) {
    auto a = GetAsset(*db_, id);
    EXPECT_TRUE(a && *a) << id << ": " << (a ? "not found" : a.error().message());
    return a && *a ? **a : Asset{};
  }
  models::Project AddProject(const std::string& id, const std::string& name) {
    // The last field is the creation time, left empty for InsertProject to fill in; the returned
    // copy therefore holds the stored timestamp.
    models::Project p{id, name, "", ""};
    auto st = InsertProject(*db_, p);
    EXPECT_TRUE(st) << name << ": " << st.error().message();
    return p;
  }
  // An absent list and an empty one both come back as empty here. A test that must tell them apart
  // calls TagsForAsset itself.
  Names Tags(const std::string& id) {
    auto t = TagsForAsset(*db_, id);
    EXPECT_TRUE(t);
    return t && *t ? **t : Names{};
  }
  Names ProjectIDs(const std::string& id) { return Get(id).ProjectIDs.value_or(Names{}); }

  kivo::testing::TempDir dir_;
  std::unique_ptr<DB> db_;
  // What this connection reads has been committed by the catalogue. SQLite sets foreign key
  // enforcement per connection, and it is not switched on here, which is what lets a test store a
  // membership for a project that does not exist.
  sqlite3* raw_ = nullptr;
};

// What the API writes for a record or list: the JSON writer's encoding.
template <typename T>
std::string Encode(const T& value) {
  return http::EncodeJSON(Json(value));
}
// Overload resolution prefers this template for an optional because it is the more specialised
// one. An absent value becomes "null", whereas a list that is present but empty goes to the other
// overload and becomes "[]"; several tests depend on that difference.
template <typename T>
std::string Encode(const std::optional<T>& value) {
  return value ? Encode(*value) : http::EncodeJSON(Json(nullptr));
}

bool HasPrefix(const std::string& s, const std::string& prefix) {
  // Searching backwards from position 0 leaves position 0 as the sole candidate, so this compares
  // the start of the string and nothing further along.
  return s.rfind(prefix, 0) == 0;
}

// Checks the shape, not the digits: in "2020-01-01T00:00:00Z" the date fills indexes 0 to 9, 'T'
// is at 10 and 'Z' at 19, which makes 20 characters. The length is tested first so that index 10
// is known to exist.
bool IsTimestamp(const std::string& s) {
  return s.size() == 20 && s[10] == 'T' && s.back() == 'Z';
}

// ---- Assets ---------------------------------------------------------------

TEST_F(CatalogueTest, InsertedAssetReadsBackWithDefaultsAndListShapes) {
  Asset in = Add("a1", "photo.png", "desc");
  EXPECT_TRUE(IsTimestamp(in.CreatedAt)) << in.CreatedAt;
  EXPECT_EQ(in.CreatedAt, in.UpdatedAt);
  EXPECT_EQ(in.Version, 0) << "the caller's Version is left as it was";

  Asset a = Get("a1");
  EXPECT_EQ(a.Version, 1);
  EXPECT_EQ(a.Liked, 0);
  EXPECT_EQ(a.CreatedAt, in.CreatedAt);
  EXPECT_EQ(a.Description, "desc");
  // The three lists have different empty shapes: tags and links are absent and encode as null,
  // while project ids are present but empty and encode as []. Clients see this difference, so a
  // change to one of them is a change to the API.
  EXPECT_FALSE(a.Tags);
  ASSERT_TRUE(a.ProjectIDs);
  EXPECT_TRUE(a.ProjectIDs->empty());
  EXPECT_FALSE(a.LinkedAssetIDs);
  // Comparing the whole text also fixes the order of the fields, since the ordered JSON type keeps
  // them in the order they were written.
  EXPECT_EQ(Encode(a), R"({"id":"a1","filename":"a1.bin","original_name":"photo.png",)"
                       R"("mime_type":"application/octet-stream","category":"image","size":10,)"
                       R"("description":"desc","license":"","source":"","version":1,"liked":0,)"
                       R"("thumbnail":"","tags":null,"project_ids":[],"linked_asset_ids":null,)"
                       R"("created_at":")" +
                           a.CreatedAt + R"(","updated_at":")" + a.UpdatedAt + R"("})");
}

TEST_F(CatalogueTest, MissingAssetIsNoErrorAnywhere) {
  auto a = GetAsset(*db_, "nope");
  ASSERT_TRUE(a);
  EXPECT_FALSE(*a);
  // An update or deletion that matches no row counts as success, so a caller that must know
  // whether the asset exists has to look it up separately.
  EXPECT_TRUE(UpdateAssetMeta(*db_, "nope", "x", {}, {}, 1));
  EXPECT_TRUE(UpdateAssetCategory(*db_, "nope", "3d"));
  EXPECT_TRUE(SetAssetCurrentFile(*db_, "nope", "f", "o", "m", "c", 1, 2));
  EXPECT_TRUE(DeleteAsset(*db_, "nope"));
  // Confirms that none of the updates above created the row it failed to find.
  EXPECT_EQ(RawText("SELECT count(*) FROM assets"), "0");
}

TEST_F(CatalogueTest, RepeatedAssetIdFailsWithContext) {
  Add("a1");
  // Every field but the id is left at its default, so the collision named in the message is the
  // one on the primary key.
  Asset dup;
  dup.ID = "a1";
  auto st = InsertAsset(*db_, dup);
  ASSERT_FALSE(st);
  // The text is the function's own context followed by SQLite's message, the pattern that the
  // other error checks in these tests follow too.
  EXPECT_EQ(st.error().message(), "insert asset: UNIQUE constraint failed: assets.id");
  // The same statement, failed once, inserts the next asset.
  Add("a2");
  EXPECT_EQ(Get("a2").ID, "a2");
}

TEST_F(CatalogueTest, ReadsFollowSchemaChangesMadeAfterTheirStatementsWereCompiled) {
  Add("a1", "one.png");
  Add("a2", "two.png");
  ASSERT_TRUE(SetAssetTags(*db_, "a1", {"red"}));
  ASSERT_TRUE(LinkAssets(*db_, "a1", "a2"));
  // Besides keeping a reference copy, this read makes the catalogue compile its statement before
  // the schema changes underneath it.
  const std::string before = Encode(Get("a1"));
  // Another connection adds a column and an index, and replaces a tag
  // behind the catalogue's back.
  Raw("ALTER TABLE assets ADD COLUMN rating INTEGER NOT NULL DEFAULT 0;"
      "CREATE INDEX idx_test_tag ON asset_tags(tag_id, asset_id);"
      "UPDATE tags SET name = 'blue' WHERE name = 'red'");
  Asset a = Get("a1");
  EXPECT_EQ(a.Tags, (Names{"blue"}));
  // The tag's new name is the one intended difference. Putting the old name back in this copy lets
  // the rest of the record be compared in full, which would show any column shifted by the added
  // one.
  a.Tags = Names{"red"};
  EXPECT_EQ(Encode(a), before);
  ASSERT_TRUE(UpdateAssetMeta(*db_, "a1", "new", {}, {}, {}));
  EXPECT_EQ(Get("a1").Description, "new");
  // Filtering by the renamed tag takes the listing through the changed tables as well. The
  // filter's fields are search, category, project, tag and liked, in that order.
  auto l = ListAssets(*db_, {"", "", "", "blue", std::nullopt});
  ASSERT_TRUE(l && *l);
  ASSERT_EQ((*l)->size(), 1u);
  EXPECT_EQ((**l)[0].ID, "a1");
}

TEST_F(CatalogueTest, ListAssetsOnEmptyCatalogueIsAbsent) {
  auto l = ListAssets(*db_, {});
  ASSERT_TRUE(l);
  EXPECT_FALSE(*l);
  EXPECT_EQ(Encode(*l), "null");
}

TEST_F(CatalogueTest, ListAssetsFilters) {
  Add("a", "photo.png", "My Photo at 50%", "image", 1);
  Add("b", "model.stl", "", "3d", -1);
  Add("c", "part50.dxf", "plain", "dxf", 0);
  AddProject("p", "P");
  ASSERT_TRUE(SetAssetTags(*db_, "a", {"red"}));
  ASSERT_TRUE(SetAssetTags(*db_, "b", {"red", "blue"}));
  ASSERT_TRUE(SetAssetProjects(*db_, "a", {"p"}));
  ASSERT_TRUE(SetAssetProjects(*db_, "c", {"p"}));

  struct Case {
    std::string search, category, project, tag;
    // Not set means no filter on the rating, which differs from 0: a filter of 0 finds just the
    // assets rated 0.
    std::optional<int64_t> liked;
    Names want;  // sorted ids
  };
  // The search text goes into the LIKE pattern unescaped. "50%" thus finds "part50.dxf" as well as
  // "My Photo at 50%", and "_" finds any asset with at least one character of text. Filters
  // combine by intersection: tag red gives a and b, project p gives a and c, so both together give
  // a.
  const Case cases[] = {
      {"", "", "", "", std::nullopt, {"a", "b", "c"}},
      {"50%", "", "", "", std::nullopt, {"a", "c"}},  // % is a wildcard
      {"photo", "", "", "", std::nullopt, {"a"}},     // ASCII case ignored
      {"_", "", "", "", std::nullopt, {"a", "b", "c"}},
      {"", "3d", "", "", std::nullopt, {"b"}},
      {"", "", "", "red", std::nullopt, {"a", "b"}},
      {"", "", "", "Red", std::nullopt, {}},      // not normalised
      {"", "", "p", "red", std::nullopt, {"a"}},  // both joins
      {"", "", "p", "", std::nullopt, {"a", "c"}},
      {"", "", "", "", 0, {"c"}},
      {"", "", "", "", -1, {"b"}},
      {"plain", "dxf", "p", "", 0, {"c"}},
      {"", "image", "", "blue", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto l = ListAssets(*db_, {c.search, c.category, c.project, c.tag, c.liked});
    ASSERT_TRUE(l) << l.error().message();
    Names got;
    if (*l) {
      for (const Asset& a : **l) got.push_back(a.ID);
    }
    // Assets added within the same second have no order worth stating here, so the ids are
    // compared as a sorted set. Order has its own test below.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << "search=" << c.search << " category=" << c.category
                           << " project=" << c.project << " tag=" << c.tag
                           << " liked=" << (c.liked ? std::to_string(*c.liked) : "none");
    // The comparison above cannot tell an absent list from an empty one, because both leave got
    // empty.
    if (c.want.empty()) {
      EXPECT_FALSE(*l) << "an empty result is absent";
    }
  }
}

TEST_F(CatalogueTest, ListAssetsNewestFirstWithFullLists) {
  Add("old");
  Add("new");
  Add("mid");
  // The dates are chosen so that the expected order new, mid, old matches neither the order of
  // insertion nor the ids sorted either way; only created_at can produce it.
  Raw("UPDATE assets SET created_at = '2020-01-01T00:00:00Z' WHERE id = 'old';"
      "UPDATE assets SET created_at = '2022-01-01T00:00:00Z' WHERE id = 'mid';"
      "UPDATE assets SET created_at = '2024-01-01T00:00:00Z' WHERE id = 'new';");
  ASSERT_TRUE(SetAssetTags(*db_, "mid", {"x"}));
  ASSERT_TRUE(LinkAssets(*db_, "mid", "old"));
  auto l = ListAssets(*db_, {});
  ASSERT_TRUE(l && *l);
  Names ids;
  for (const Asset& a : **l) ids.push_back(a.ID);
  EXPECT_EQ(ids, (Names{"new", "mid", "old"}));
  const Asset& mid = (**l)[1];
  EXPECT_EQ(mid.Tags, std::optional<Names>(Names{"x"}));
  EXPECT_EQ(mid.LinkedAssetIDs, std::optional<Names>(Names{"old"}));
  // An asset without projects shows an empty list in the listing too, not an absent one, just as a
  // single read does.
  EXPECT_EQ(mid.ProjectIDs, std::optional<Names>(Names{}));
  EXPECT_NE(Encode(mid).find(R"("tags":["x"],"project_ids":[],"linked_asset_ids":["old"],)"),
            std::string::npos)
      << Encode(mid);
}

// The listing reads every list of every asset in a few whole-set queries;
// each record must come out exactly as a read of that one asset gives it,
// for every filter, in the listing's own order.
TEST_F(CatalogueTest, ListedRecordsEqualSingleReadsUnderEveryFilter) {
  Add("a", "photo.png", "red things", "image", 1);  // no tags, no projects, no links
  Add("b", "model.stl", "", "3d", -1);
  Add("c", "Part.DXF", "plain", "dxf", 0);
  Add("d", "photo2.png", "", "image", 1);
  Add("e", "e.txt", "", "other", 0);
  // b, c and d share one second; e is older.
  Raw("UPDATE assets SET created_at = '2024-05-01T00:00:00Z' WHERE id IN ('b', 'c', 'd');"
      "UPDATE assets SET created_at = '2020-01-01T00:00:00Z' WHERE id = 'e';");
  AddProject("p1", "Zeta");
  AddProject("p2", "Alpha");
  AddProject("p3", "Mid");
  // The names are given unsorted, and x10 and x9 fall in different places under byte order and
  // number order. The listing and the single read have to agree on one sequence for all twelve.
  ASSERT_TRUE(SetAssetTags(
      *db_, "b", {"red", "blue", "x1", "x2", "x3", "x4", "x5", "zz", "aa", "mm", "x10", "x9"}));
  ASSERT_TRUE(SetAssetTags(*db_, "c", {"red"}));
  ASSERT_TRUE(SetAssetTags(*db_, "e", {"blue"}));
  ASSERT_TRUE(SetAssetProjects(*db_, "b", {"p1", "p2", "p3"}));  // name order differs from id
  ASSERT_TRUE(SetAssetProjects(*db_, "c", {"p1"}));
  ASSERT_TRUE(SetAssetProjects(*db_, "e", {"p2"}));
  // Links seen from both sides: b is the smaller id of one pair and the
  // larger of another.
  ASSERT_TRUE(LinkAssets(*db_, "b", "e"));
  ASSERT_TRUE(LinkAssets(*db_, "c", "b"));
  ASSERT_TRUE(LinkAssets(*db_, "d", "b"));
  // Of each pair the smaller id is stored first. Taken with the link to b, this makes c the larger
  // id of one pair and the smaller of the other, so its partners have to be collected from both
  // columns.
  ASSERT_TRUE(LinkAssets(*db_, "c", "e"));
  // A membership whose project is missing from the vocabulary (written
  // behind the foreign key's back) is left out by both reads alike.
  Raw("INSERT INTO asset_projects (asset_id, project_id) VALUES ('c', 'gone')");

  struct Case {
    std::string search, category, project, tag;
    std::optional<int64_t> liked;
    // Worked out by hand from the data above: project p2 with tag blue, for example, is met by b
    // and e and gives 2.
    size_t want;  // records listed
  };
  const Case cases[] = {
      {"", "", "", "", std::nullopt, 5},        {"photo", "", "", "", std::nullopt, 2},
      {"", "image", "", "", std::nullopt, 2},   {"", "", "p1", "", std::nullopt, 2},
      {"", "", "", "red", std::nullopt, 2},     {"", "", "", "", 1, 2},
      {"", "", "p2", "blue", std::nullopt, 2},  {"PLAIN", "dxf", "p1", "red", 0, 1},
      {"nothing", "", "", "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // The trace is attached to failures inside Get as well, where the filter in use would
    // otherwise not be known.
    SCOPED_TRACE("search=" + c.search + " category=" + c.category + " project=" + c.project +
                 " tag=" + c.tag + " liked=" + (c.liked ? std::to_string(*c.liked) : "none"));
    auto l = ListAssets(*db_, {c.search, c.category, c.project, c.tag, c.liked});
    ASSERT_TRUE(l) << l.error().message();
    if (c.want == 0) {
      EXPECT_FALSE(*l);
      continue;
    }
    ASSERT_TRUE(*l);
    std::vector<Asset> single;
    // The single reads follow the listing's order, so the comparison below is about the contents
    // of each record, including the order of its inner lists.
    for (const Asset& a : **l) single.push_back(Get(a.ID));
    // The reference is built from the listing itself and could not reveal a record that the filter
    // lost, so the number of records is checked separately.
    EXPECT_EQ((*l)->size(), c.want);
    EXPECT_EQ(Encode(**l), Encode(single));
  }
}

// ---- Search ---------------------------------------------------------------

// What the listing's search must give: the ids that a plain scan with LIKE
// gives, in the listing's order, read on the second connection.
Names ScanSearch(sqlite3* raw, const std::string& search) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw,
                               "SELECT id FROM assets WHERE original_name LIKE ?1 "
                               "OR description LIKE ?1 ORDER BY created_at DESC, id DESC",
                               -1, &st, nullptr),
            SQLITE_OK);
  // The search is not escaped, so '%' and '_' inside it act as wildcards, exactly as the listing
  // is expected to treat them.
  const std::string pattern = "%" + search + "%";
  // The length is passed explicitly so that a search containing a zero byte is bound whole rather
  // than cut off by the binding. ?1 occurs twice in the statement and needs this one binding.
  sqlite3_bind_text(st, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  Names ids;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  return ids;
}

// The index checked against the rows it stands for (FTS5's own check,
// which compares it with the content table); "" when they agree.
std::string IndexCheck(sqlite3* raw) {
  // Nothing is stored by this insert: FTS5 takes a value written to the column named after the
  // table as a command. A mismatch comes back as an error from the statement.
  char* msg = nullptr;
  int rc = sqlite3_exec(raw,
                        "INSERT INTO assets_fts (assets_fts, rank) VALUES ('integrity-check', 1)",
                        nullptr, nullptr, &msg);
  std::string out = rc == SQLITE_OK ? "" : (msg != nullptr ? msg : "error");
  sqlite3_free(msg);
  return out;
}

// The index may only narrow what LIKE then decides, so every search gives
// exactly the scan's ids in the scan's order: ASCII case ignored, other
// case not, wildcards anywhere, pieces of every length, text in either
// column, and the same after edits, a new name and deletions.
TEST_F(CatalogueTest, SearchGivesExactlyWhatTheScanGives) {
  // SQLite's LIKE ignores case for ASCII letters only. "caf" therefore finds names with "CAF", but
  // "café" does not find "CAFÉ", and the accented, Greek and German rows are there to show that
  // the index does not match more or less than that.
  Add("a01", "Holiday Photo.JPG", "Sunset at the beach");
  Add("a02", "holiday_photo_2.jpg");
  Add("a03", "CAF\u00c9 menu.pdf", "Menu du caf\u00e9");
  Add("a04", "caf\u00e9-interior.png", "\u00c9COLE");
  Add("a05", "\u00e9cole.png", "Stra\u00dfe in K\u00f6ln");
  Add("a06", "STRASSE.txt", "100% cotton_sample");
  Add("a07", "report_50%.xlsx", "Quarterly report");
  Add("a08", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
      "\u0391\u0392\u0393 \u03b4\u03ad\u03bb\u03c4\u03b1");
  // U+212A is the Kelvin sign, which Unicode case folding turns into a plain k while LIKE keeps
  // the two apart. An index that folds it must not make "kelvin k" find this row.
  Add("a09", "kelvin \u212a.txt", "k-value");
  Add("a10", "\u65e5\u672c\u8a9e\u30d5\u30a1\u30a4\u30eb.png", "\u5199\u771f");
  Add("a11", "emoji \U0001F600 party.gif", "\U0001F389 fun");
  // Quotes, parentheses, colons, NEAR and AND mean something in FTS5's query language. Here they
  // are ordinary text and must be found literally.
  Add("a12", "quote\"name\".txt", "a*b(c) NEAR x:y AND z");
  Add("a13", "plain.bin", "mentions a holiday photo");
  // These strings are not valid UTF-8: 0xff and 0xfe cannot occur in it, and 0xc3 needs a
  // continuation byte where the parenthesis stands. Searches for such pieces still have to agree
  // with the scan.
  Add("a14",
      "bad\xff\xfe"
      "name.bin",
      "\xc3(broken");
  Add("a15", "\u0130stanbul.png", "istanbul");
  // Several share one second, so ties fall to the id order.
  Raw("UPDATE assets SET created_at = '2024-05-01T00:00:00Z' WHERE id IN ('a03','a04','a05');"
      "UPDATE assets SET created_at = '2020-01-01T00:00:00Z' WHERE id = 'a13'");

  // clang-format off
  const std::string searches[] = {
      "h", "ph", "pho", "PHOTO", "Holiday Photo", "photo_", "holiday%photo", "holi_ay", "%", "_",
      "__", "___", "50%", "0%c", "t_n_s", "caf\u00e9", "CAF\u00c9", "Caf\u00e9", "caf",
      "\u00e9cole", "\u00c9COLE", "cole", "stra\u00dfe", "STRASSE", "strasse", "\u00dfe",
      "\u03b4\u03ad\u03bb", "\u0394\u0388\u039b", "\u03b5\u03bb\u03bb", "\u0395\u039b\u039b",
      "k-v", "\u212a", "kelvin k", "kelvin \u212a", "\u65e5\u672c\u8a9e", "\u672c\u8a9e",
      "\U0001F600 p", "\U0001F389", "\"name\"", "a*b(c)", "NEAR", "x:y", "AND z", "report_50",
      "nothing here", "\xff\xfe", "ename", "\xc3(", "(broken", "istanbul", "\u0130stan",
      "ISTANBUL", "a%b%c%d", "ri%rt", "menu du", std::string("hol\0iday", 8),
      std::string(300, '_'),
  };
  // clang-format on
  auto check = [&](const std::string& when) {
    for (const std::string& q : searches) {
      auto l = ListAssets(*db_, {q, "", "", "", std::nullopt});
      // A fatal failure inside the lambda returns from the lambda alone; the test body carries on
      // with the next round of edits.
      ASSERT_TRUE(l) << l.error().message();
      Names got;
      if (*l) {
        for (const Asset& a : **l) got.push_back(a.ID);
      }
      // The ids are compared unsorted, so the order of ties within one second is part of the
      // check.
      EXPECT_EQ(got, ScanSearch(raw_, q)) << when << ", search \"" << q << "\"";
    }
    // An entry left behind in the index would be filtered out by LIKE and stay invisible to the
    // searches above, so the index is also compared with the table directly.
    EXPECT_EQ(IndexCheck(raw_), "") << when;
  };
  check("as added");
  // Comparing two empty lists would pass as well, so one search is pinned to known ids. a13 comes
  // last because its date was set back, and a02 precedes a01 by the descending id if both were
  // added in the same second.
  ASSERT_EQ(ScanSearch(raw_, "PHOTO"), (Names{"a02", "a01", "a13"})) << "the table finds rows";

  // The word photo stood only in this asset's description, so the edit has to take the row out of
  // the results for it.
  ASSERT_TRUE(UpdateAssetMeta(*db_, "a13", "nothing to see", {}, {}, {}));
  ASSERT_TRUE(UpdateAssetMeta(*db_, "a06", {}, "CC0", {}, 1));  // neither column changes
  ASSERT_TRUE(SetAssetCurrentFile(*db_, "a02", "a02-v2.bin", "Holiday Video.mp4", "video/mp4",
                                  "video", 20, 2));
  // This edit bypasses the catalogue functions. The index must follow it all the same, which means
  // the database itself has to keep it up to date.
  Raw("UPDATE assets SET original_name = 'caf\u00e9 photo', description = '' WHERE id = 'a10'");
  check("after edits");

  ASSERT_TRUE(DeleteAsset(*db_, "a01"));
  ASSERT_TRUE(DeleteAsset(*db_, "a04"));
  // Brings back the name of the deleted a01 under a new id: searches must now give a16 and no
  // trace of a01.
  Add("a16", "Holiday Photo.JPG", "back again");
  check("after deletions");
}

// Where the search has a piece of three or more code points the listing
// reads the index, and where it has none it scans: a row missing from the
// index is missed by the first and found by the second.
TEST_F(CatalogueTest, SearchReadsTheIndexOnlyForPiecesOfThreeOrMore) {
  Add("a", "summer photo", "");
  // FTS5's delete command removes the index entries for the values it is given, so these must be
  // the same as those indexed. The asset's own row stays, and from here on whether it is found
  // tells which way a search was answered.
  Raw("INSERT INTO assets_fts (assets_fts, rowid, original_name, description) "
      "SELECT 'delete', rowid, original_name, description FROM assets WHERE id = 'a'");
  struct Case {
    std::string search;
    size_t want;
  };
  // A wildcard splits the search into pieces. "sum%pho" has two of three letters and reads the
  // index, which no longer knows the row; "su%ph_to" splits into su, ph and to, all too short, and
  // is scanned.
  const Case cases[] = {
      {"photo", 0},
      {"sum%pho", 0},
      {"ph", 1},
      {"su%ph_to", 1},
      {std::string("photo\0x", 7), 1},  // LIKE reads "%photo": a scan
  };
  for (const Case& c : cases) {
    auto l = ListAssets(*db_, {c.search, "", "", "", std::nullopt});
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(*l ? (*l)->size() : 0u, c.want) << "search \"" << c.search << "\"";
  }

  // A search the index holds too many candidates for is answered by the
  // scan, which finds the hidden row; a selective one still misses it.
  Raw("WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM i WHERE k < " +
      std::to_string(kSelectiveRows) +
      ") INSERT INTO assets (id, filename, original_name, mime_type, category, size, "
      "created_at, updated_at) SELECT printf('b%05d', k), 'f', printf('photo %d', k), 't', "
      "'other', 1, '2000-01-01T00:00:00Z', '2000-01-01T00:00:00Z' FROM i");
  // The index now holds kSelectiveRows rows for "photo", and that number already counts as too
  // many. The scan finds them all plus the hidden one, hence the + 1. "summer" occurs only in the
  // hidden row, so the index has no candidate and the result is empty.
  for (const auto& [search, want] : {std::pair{"photo", kSelectiveRows + 1}, {"summer", 0L}}) {
    auto l = ListAssets(*db_, {search, "", "", "", std::nullopt});
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(*l ? static_cast<int64_t>((*l)->size()) : 0, want) << "search \"" << search << "\"";
  }
}

TEST_F(CatalogueTest, UpdateAssetMetaSetsOnlyWhatIsGiven) {
  Add("a", "n.png", "old desc");
  const std::string kOld = "2000-01-01T00:00:00Z";
  // Timestamps have a resolution of one second, so an edit straight after the insertion might
  // leave the same value. Starting from a date long past makes any write to updated_at visible.
  auto reset = [&] { Raw("UPDATE assets SET updated_at = '" + kOld + "' WHERE id = 'a'"); };

  reset();
  ASSERT_TRUE(UpdateAssetMeta(*db_, "a", {}, {}, {}, {}));
  EXPECT_EQ(Get("a").UpdatedAt, kOld) << "nothing given: no statement";

  ASSERT_TRUE(UpdateAssetMeta(*db_, "a", {}, {}, {}, 1));
  Asset a = Get("a");
  EXPECT_EQ(a.Liked, 1);
  EXPECT_EQ(a.Description, "old desc");
  EXPECT_NE(a.UpdatedAt, kOld);

  // An empty string is a value like any other and clears the description, while an argument that
  // is not given leaves its field alone, as liked shows here.
  ASSERT_TRUE(UpdateAssetMeta(*db_, "a", "", "CC-BY", "camera", {}));
  a = Get("a");
  EXPECT_EQ(a.Description, "");
  EXPECT_EQ(a.License, "CC-BY");
  EXPECT_EQ(a.Source, "camera");
  EXPECT_EQ(a.Liked, 1);
}

TEST_F(CatalogueTest, UpdateAssetAppliesAllOfAnEditInOneCommit) {
  Add("a", "n.png", "old desc");
  AddProject("p1", "one");
  AddProject("p2", "two");
  ASSERT_TRUE(SetAssetTags(*db_, "a", {"old"}));
  ASSERT_TRUE(SetAssetProjects(*db_, "a", {"p1"}));
  const Asset before = Get("a");

  // The projects part fails last: the description, the rating and the tags
  // before it are undone with it, and no new name enters the vocabulary.
  AssetChanges bad;
  // These parts are valid by themselves, so the refusal has to come from the project list further
  // down.
  bad.Description = "lost";
  bad.Liked = 1;
  bad.Tags = Names{"fresh"};
  // The known p2 stands before the unknown id, so a replacement that kept the part already done
  // would show in the record.
  bad.ProjectIDs = Names{"p2", "unknown"};
  auto failed = UpdateAsset(*db_, "a", bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "assign project: FOREIGN KEY constraint failed");
  // The encoded record covers every field and list at once, so a leftover from any part of the
  // edit would show up.
  EXPECT_EQ(Encode(Get("a")), Encode(before));
  EXPECT_EQ(ListTags(*db_).value(), std::optional<Names>(Names{"old"}));

  // A missing asset is a result, and nothing is written for it.
  AssetChanges ghostly;
  ghostly.Description = "x";
  ghostly.Tags = Names{"ghostly"};
  auto missing = UpdateAsset(*db_, "ghost", ghostly);
  // SetAssetTags fails on the foreign key for an unknown asset; UpdateAsset instead succeeds with
  // an absent record. Callers have to test both layers before they use the result.
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(*missing);
  EXPECT_EQ(ListTags(*db_).value(), std::optional<Names>(Names{"old"}));

  // The same change set with just the unknown project taken out now goes through, which shows that
  // the refusal above was due to that id.
  bad.ProjectIDs = Names{"p2"};
  auto done = UpdateAsset(*db_, "a", bad);
  ASSERT_TRUE(done && *done) << (done ? "missing" : done.error().message());
  EXPECT_EQ(Encode(**done), Encode(Get("a"))) << "the reply is the committed record";
  EXPECT_EQ((*done)->Description, "lost");
  EXPECT_EQ((*done)->Liked, 1);
  EXPECT_EQ((*done)->Tags, std::optional<Names>(Names{"fresh"}));
  EXPECT_EQ((*done)->ProjectIDs, std::optional<Names>(Names{"p2"}));
}

TEST_F(CatalogueTest, CategoryAndCurrentFileUpdates) {
  Add("a", "n.png");
  Raw("UPDATE assets SET updated_at = '2000-01-01T00:00:00Z'");
  ASSERT_TRUE(UpdateAssetCategory(*db_, "a", "other"));
  Asset a = Get("a");
  EXPECT_EQ(a.Category, "other");
  EXPECT_NE(a.UpdatedAt, "2000-01-01T00:00:00Z");

  // The arguments after the id are stored name, original name, MIME type, category, size and
  // version. The category set a moment ago is replaced along with the rest.
  ASSERT_TRUE(SetAssetCurrentFile(*db_, "a", "a.stl", "part.stl", "model/stl", "3d", 1234, 2));
  a = Get("a");
  EXPECT_EQ(a.Filename, "a.stl");
  EXPECT_EQ(a.OriginalName, "part.stl");
  EXPECT_EQ(a.MimeType, "model/stl");
  EXPECT_EQ(a.Category, "3d");
  EXPECT_EQ(a.Size, 1234);
  EXPECT_EQ(a.Version, 2);
}

// ---- Tags -----------------------------------------------------------------

TEST_F(CatalogueTest, SetAssetTagsNormalisesDeduplicatesAndSorts) {
  Add("a");
  auto empty = ListTags(*db_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty) << "no tag ever set: absent";
  EXPECT_EQ(Encode(*empty), "null");
  EXPECT_TRUE(TagsForAsset(*db_, "a").value() == std::nullopt);
  // An unknown asset and one without tags give the same answer, so this call cannot be used to
  // test whether an asset exists.
  EXPECT_TRUE(TagsForAsset(*db_, "no-such").value() == std::nullopt);

  // Letter case and outer spaces are removed before comparing, so the three spellings become one
  // name and one assignment.
  ASSERT_TRUE(SetAssetTags(*db_, "a", {"Red", "red ", "RED"}));
  EXPECT_EQ(Tags("a"), Names{"red"});
  // "!!!" and "" have nothing left after normalising and are dropped without an error. The call
  // replaces the whole set, so red goes from the asset.
  ASSERT_TRUE(SetAssetTags(*db_, "a", {"b", "a", "!!!", ""}));
  EXPECT_EQ(Tags("a"), (Names{"a", "b"}));
  // The vocabulary keeps "red", which no asset carries any more.
  EXPECT_EQ(ListTags(*db_).value(), std::optional<Names>(Names{"a", "b", "red"}));
  EXPECT_EQ(Get("a").UpdatedAt, Get("a").CreatedAt) << "tags do not touch updated_at";
}

TEST_F(CatalogueTest, EmptyOrUnusableTagListClearsAndLeavesVocabulary) {
  Add("a");
  ASSERT_TRUE(SetAssetTags(*db_, "a", {"x", "y"}));
  for (const Names& input : {Names{}, Names{"!!!", "  - -  ", ""}}) {
    // Each round starts from an asset that has a tag, because otherwise the second round would
    // have nothing to clear.
    ASSERT_TRUE(SetAssetTags(*db_, "a", {"x"}));
    ASSERT_TRUE(SetAssetTags(*db_, "a", input));
    EXPECT_TRUE(Tags("a").empty()) << "input of " << input.size() << " names";
    EXPECT_EQ(ListTags(*db_).value(), std::optional<Names>(Names{"x", "y"}));
  }
}

TEST_F(CatalogueTest, FailedTagReplacementChangesNothing) {
  Add("a");
  ASSERT_TRUE(SetAssetTags(*db_, "a", {"old"}));
  // A trigger makes the second assignment fail half-way through.
  Raw("CREATE TRIGGER refuse_boom BEFORE INSERT ON asset_tags "
      "WHEN (SELECT name FROM tags WHERE id = NEW.tag_id) = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END;");
  auto st = SetAssetTags(*db_, "a", {"fresh", "boom"});
  ASSERT_FALSE(st);
  // The text passed to RAISE in the trigger arrives as SQLite's error message, behind the
  // function's context.
  EXPECT_EQ(st.error().message(), "assign tag: boom refused");
  EXPECT_EQ(Tags("a"), Names{"old"});
  // Neither fresh nor boom is in the vocabulary: new names are added in the same transaction as
  // the assignments and are undone with them.
  EXPECT_EQ(ListTags(*db_).value(), std::optional<Names>(Names{"old"}));

  // An asset that does not exist: fails on the foreign key, adds no name.
  st = SetAssetTags(*db_, "ghost", {"ghostly"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(HasPrefix(st.error().message(), "assign tag: ")) << st.error().message();
  EXPECT_EQ(ListTags(*db_).value(), std::optional<Names>(Names{"old"}));
  EXPECT_TRUE(SetAssetTags(*db_, "ghost", {"!!!"})) << "no usable name: nothing to fail";
}

// ---- Projects -------------------------------------------------------------

TEST_F(CatalogueTest, ProjectsSortByteWiseAndNamesAreUnique) {
  auto none = ListProjects(*db_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  models::Project beta = AddProject("1", "beta");
  EXPECT_TRUE(IsTimestamp(beta.CreatedAt)) << beta.CreatedAt;
  AddProject("2", "alpha");
  AddProject("3", "Alpha");
  // Uniqueness is exact, so "alpha" and "Alpha" live side by side and just the repeated "Alpha"
  // collides. The id is a new one, which leaves the name as the only cause.
  models::Project dup{"4", "Alpha", "", ""};
  auto st = InsertProject(*db_, dup);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "insert project: UNIQUE constraint failed: projects.name");

  auto list = ListProjects(*db_);
  ASSERT_TRUE(list && *list);
  Names names;
  for (const auto& p : **list) names.push_back(p.Name);
  // Capital letters have smaller byte values than small ones, so "Alpha" precedes "alpha". The ids
  // would give another order.
  EXPECT_EQ(names, (Names{"Alpha", "alpha", "beta"}));
  EXPECT_EQ((**list)[2].CreatedAt, beta.CreatedAt);
  EXPECT_EQ(Encode((**list)[2]), R"({"id":"1","name":"beta","description":"","created_at":")" +
                                     beta.CreatedAt + R"("})");
}

TEST_F(CatalogueTest, RenameAndDeleteProject) {
  AddProject("p1", "one");
  AddProject("p2", "two");
  // Both calls run before the loop body starts, as they fill the list being looped over. Unlike
  // the asset functions, these report a missing row as an error, with a kind that callers can test
  // instead of the text.
  for (auto st : {RenameProject(*db_, "nope", "x"), DeleteProject(*db_, "nope")}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrorKind::kNoRows));
    EXPECT_EQ(st.error().message(), "sql: no rows in result set");
  }
  // SQLite counts a matched row as changed even when the new value equals the old one, so this is
  // not mistaken for a missing project.
  EXPECT_TRUE(RenameProject(*db_, "p1", "one")) << "own name counts as a change";
  auto st = RenameProject(*db_, "p1", "two");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rename project: UNIQUE constraint failed: projects.name");
  // A name already taken must stay distinguishable from a project that does not exist.
  EXPECT_FALSE(st.error().Is(ErrorKind::kNoRows));
  ASSERT_TRUE(RenameProject(*db_, "p1", "uno"));

  Add("a");
  ASSERT_TRUE(SetAssetProjects(*db_, "a", {"p1", "p2"}));
  ASSERT_TRUE(DeleteProject(*db_, "p2"));
  EXPECT_EQ(ProjectIDs("a"), Names{"p1"}) << "the asset stays, without the project";
  auto list = ListProjects(*db_);
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((**list)[0].Name, "uno");
}

TEST_F(CatalogueTest, SetAssetProjectsOrdersByNameAndFailsWhole) {
  Add("a");
  AddProject("id-z", "Zeta");
  AddProject("id-a", "Alpha");
  AddProject("id-m", "Mu");
  ASSERT_TRUE(SetAssetProjects(*db_, "a", {"id-z", "id-a", "id-m"}));
  EXPECT_EQ(ProjectIDs("a"), (Names{"id-a", "id-m", "id-z"}));
  auto projects = ProjectsForAsset(*db_, "a");
  ASSERT_TRUE(projects && *projects);
  EXPECT_EQ((**projects)[0].Name, "Alpha");

  // The refused lists are a repeated id, an unknown id after a valid one, and an empty id.
  // Repeated tags are merged, but a repeated project fails the whole call, so callers must pass
  // each id once.
  const Names bad[] = {{"id-a", "id-a"}, {"id-a", "unknown"}, {""}};
  for (const Names& ids : bad) {
    auto st = SetAssetProjects(*db_, "a", ids);
    ASSERT_FALSE(st) << ids.back();
    EXPECT_TRUE(HasPrefix(st.error().message(), "assign project: ")) << st.error().message();
    // The earlier memberships are removed and the new ones written as one unit, so the three from
    // before are all back after each refusal.
    EXPECT_EQ(ProjectIDs("a"), (Names{"id-a", "id-m", "id-z"})) << ids.back();
  }
  ASSERT_TRUE(SetAssetProjects(*db_, "a", {}));
  EXPECT_TRUE(ProjectIDs("a").empty());
  auto none = ProjectsForAsset(*db_, "a");
  ASSERT_TRUE(none);
  // The list of project records is absent when there are none, while the ProjectIDs field of the
  // asset is empty but present.
  EXPECT_FALSE(*none);
}

// ---- Links ----------------------------------------------------------------

TEST_F(CatalogueTest, LinksAreUndirectedStoredOnceAndSorted) {
  for (const char* id : {"m", "c", "x", "a"}) Add(id);
  ASSERT_TRUE(LinkAssets(*db_, "m", "x"));
  ASSERT_TRUE(LinkAssets(*db_, "x", "m")) << "linking a linked pair succeeds";
  ASSERT_TRUE(LinkAssets(*db_, "c", "m"));
  ASSERT_TRUE(LinkAssets(*db_, "m", "a"));
  // Four calls leave three rows, because x–m is the same pair as m–x.
  EXPECT_EQ(RawText("SELECT count(*) FROM asset_links"), "3");
  // m is the larger id in its pairs with a and c and the smaller in its pair with x, so this list
  // joins partners from both columns and sorts them together.
  EXPECT_EQ(LinkedAssetIDs(*db_, "m").value(), std::optional<Names>(Names{"a", "c", "x"}));
  EXPECT_EQ(LinkedAssetIDs(*db_, "x").value(), std::optional<Names>(Names{"m"}));

  auto linked = LinkedAssets(*db_, "m");
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*linked)[i].ID, (Names{"a", "c", "x"})[i]);
    EXPECT_EQ((*linked)[i].LinkedAssetIDs, std::optional<Names>(Names{"m"}));
    EXPECT_TRUE((*linked)[i].ProjectIDs) << "complete records";
  }

  // The pair was first linked as m, x. Unlinking has to put the two ids in the stored order
  // itself, or it would match no row.
  ASSERT_TRUE(UnlinkAssets(*db_, "x", "m"));
  ASSERT_TRUE(UnlinkAssets(*db_, "a", "m"));
  ASSERT_TRUE(UnlinkAssets(*db_, "a", "x")) << "never linked";
  EXPECT_EQ(LinkedAssetIDs(*db_, "m").value(), std::optional<Names>(Names{"c"}));
}

TEST_F(CatalogueTest, LinkRefusalsAndEmptyShapes) {
  Add("a");
  auto st = LinkAssets(*db_, "a", "a");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cannot link an asset to itself");
  st = LinkAssets(*db_, "a", "ghost");
  ASSERT_FALSE(st);
  // OR IGNORE skips a repeated pair, but in SQLite it does not cover foreign keys, so an unknown
  // asset is still reported.
  EXPECT_EQ(st.error().message(), "link assets: FOREIGN KEY constraint failed");
  EXPECT_EQ(RawText("SELECT count(*) FROM asset_links"), "0");

  auto ids = LinkedAssetIDs(*db_, "a");
  ASSERT_TRUE(ids);
  EXPECT_FALSE(*ids) << "no links: absent";
  auto records = LinkedAssets(*db_, "a");
  ASSERT_TRUE(records);
  // The two calls differ when there are no links: the ids are absent and would encode as null,
  // whereas the records are an empty list.
  EXPECT_EQ(Encode(*records), "[]");
}

// Link order is byte order on both sides: the pair stored (smaller id
// first, or the table's CHECK refuses it and OR IGNORE would drop the link
// silently) and the partner lists. Capitals sort before small letters and
// bytes above 0x7f after all of ASCII.
TEST_F(CatalogueTest, LinksUseByteOrderForCapitalsAndNonAscii) {
  const std::string kE = "\xc3\xa9";  // "é"
  for (const std::string& id : {std::string("a"), std::string("Z"), kE}) Add(id);
  // By first byte the order is Z (0x5a), a (0x61), é (0xc3). The three calls are therefore stored
  // as a–é, Z–a and Z–é, whichever way round the ids were given.
  ASSERT_TRUE(LinkAssets(*db_, kE, "a"));
  ASSERT_TRUE(LinkAssets(*db_, "a", "Z"));
  ASSERT_TRUE(LinkAssets(*db_, kE, "Z"));
  EXPECT_EQ(RawText("SELECT count(*) FROM asset_links"), "3");
  // Being the largest of the three ids, é is the second member in both of its pairs; a comparison
  // of signed bytes would have placed it first.
  EXPECT_EQ(RawText("SELECT count(*) FROM asset_links WHERE asset_id_b = '" + kE + "'"), "2");
  EXPECT_EQ(LinkedAssetIDs(*db_, kE).value(), std::optional<Names>(Names{"Z", "a"}));
  EXPECT_EQ(LinkedAssetIDs(*db_, "Z").value(), std::optional<Names>(Names{"a", kE}));
  ASSERT_TRUE(UnlinkAssets(*db_, "a", kE));
  EXPECT_EQ(LinkedAssetIDs(*db_, "a").value(), std::optional<Names>(Names{"Z"}));
}

// ---- Notes ----------------------------------------------------------------

TEST_F(CatalogueTest, NotesInsertListAndUpdate) {
  Add("a");
  Add("b");
  EXPECT_EQ(Encode(ListAssetNotes(*db_, "a").value()), "[]");

  // The fields are id, asset id, body, resolved flag and the two timestamps, which InsertAssetNote
  // fills in on this object.
  models::AssetNote n{"n1", "a", "first", true, "", ""};
  ASSERT_TRUE(InsertAssetNote(*db_, n));
  EXPECT_TRUE(IsTimestamp(n.CreatedAt));
  EXPECT_EQ(n.CreatedAt, n.UpdatedAt);
  // This note is inserted last but dated back right after, so that n1 is the newest by date, and
  // any later write to n0's updated_at can be seen.
  models::AssetNote older{"n0", "a", "zero", false, "", ""};
  ASSERT_TRUE(InsertAssetNote(*db_, older));
  Raw("UPDATE asset_notes SET created_at = '2001-01-01T00:00:00Z', "
      "updated_at = '2001-01-01T00:00:00Z' WHERE id = 'n0'");

  auto list = ListAssetNotes(*db_, "a");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, "n1") << "newest first";
  EXPECT_EQ(Encode((*list)[0]),
            R"({"id":"n1","asset_id":"a","body":"first","resolved":true,"created_at":")" +
                n.CreatedAt + R"(","updated_at":")" + n.UpdatedAt + R"("})");

  // Reads the note afresh on each call, so each expectation below sees the stored state after the
  // latest update.
  auto note0 = [&] {
    auto notes = ListAssetNotes(*db_, "a");
    for (const auto& x : notes.value()) {
      if (x.ID == "n0") return x;
    }
    return models::AssetNote{};
  };
  ASSERT_TRUE(UpdateAssetNote(*db_, "a", "n0", std::nullopt, std::nullopt));
  EXPECT_EQ(note0().UpdatedAt, "2001-01-01T00:00:00Z") << "nothing given: no statement";

  ASSERT_TRUE(UpdateAssetNote(*db_, "a", "n0", std::nullopt, true));
  EXPECT_EQ(note0().Body, "zero");
  EXPECT_TRUE(note0().Resolved);
  EXPECT_NE(note0().UpdatedAt, "2001-01-01T00:00:00Z");
  EXPECT_EQ(note0().CreatedAt, "2001-01-01T00:00:00Z");

  // An empty body and false are values to be stored, unlike std::nullopt, which leaves the field
  // as it is.
  ASSERT_TRUE(UpdateAssetNote(*db_, "a", "n0", "", false));
  EXPECT_EQ(note0().Body, "");
  EXPECT_FALSE(note0().Resolved);

  // Under another asset, the note is not found and nothing changes.
  ASSERT_TRUE(UpdateAssetNote(*db_, "b", "n1", "hijack", false));
  // The asset id is part of the lookup. A note id that belongs to another asset matches nothing,
  // and as with other missing rows that is a success.
  ASSERT_TRUE(DeleteAssetNote(*db_, "b", "n1"));
  EXPECT_EQ(ListAssetNotes(*db_, "a").value()[0].Body, "first");
  ASSERT_TRUE(DeleteAssetNote(*db_, "a", "n1"));
  EXPECT_EQ(ListAssetNotes(*db_, "a").value().size(), 1u);
}

// ---- Distributions ----------------------------------------------------------

TEST_F(CatalogueTest, DistributionsInsertListAndDelete) {
  Add("a");
  Add("b");
  EXPECT_EQ(Encode(ListAssetDistributions(*db_, "a").value()), "[]");
  models::AssetDistribution d1{"d1", "a", "https://x.example/1", "shop", ""};
  // Same asset and same URL as d1, with only the id and the label differing: the URL is not a key.
  models::AssetDistribution d2{"d2", "a", "https://x.example/1", "", ""};
  ASSERT_TRUE(InsertAssetDistribution(*db_, d1));
  ASSERT_TRUE(InsertAssetDistribution(*db_, d2));
  EXPECT_TRUE(IsTimestamp(d1.CreatedAt));
  Raw("UPDATE asset_distributions SET created_at = '2001-01-01T00:00:00Z' WHERE id = 'd1'");
  auto list = ListAssetDistributions(*db_, "a");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u) << "the same URL twice is stored twice";
  EXPECT_EQ((*list)[0].ID, "d2");
  EXPECT_EQ(Encode((*list)[1]),
            R"({"id":"d1","asset_id":"a","url":"https://x.example/1","label":"shop",)"
            R"("created_at":"2001-01-01T00:00:00Z"})");

  // The distribution belongs to a, so asking for it under b deletes nothing and still succeeds.
  ASSERT_TRUE(DeleteAssetDistribution(*db_, "b", "d1"));
  EXPECT_EQ(ListAssetDistributions(*db_, "a").value().size(), 2u);
  ASSERT_TRUE(DeleteAssetDistribution(*db_, "a", "d1"));
  EXPECT_EQ(ListAssetDistributions(*db_, "a").value().size(), 1u);

  models::AssetDistribution orphan{"d3", "ghost", "u", "", ""};
  auto st = InsertAssetDistribution(*db_, orphan);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "insert asset distribution: FOREIGN KEY constraint failed");
}

// ---- Version records ----------------------------------------------------------

TEST_F(CatalogueTest, VersionRecordsListGetDeleteAndUniqueness) {
  Add("a");
  EXPECT_EQ(Encode(ListAssetVersions(*db_, "a").value()), "[]");
  // Inserted as 2, 1, 3 so that the expected order 3, 2, 1 is neither the order of insertion nor
  // its reverse.
  for (int64_t n : {2, 1, 3}) {
    // For n = 3 this gives id v3, file a-v3.png and size 300, the values in the encoded text
    // below.
    models::AssetVersion v{"v" + std::to_string(n),
                           "a",
                           n,
                           "a-v" + std::to_string(n) + ".png",
                           "pic.png",
                           "image/png",
                           100 * n,
                           ""};
    ASSERT_TRUE(InsertAssetVersion(*db_, v));
    EXPECT_TRUE(IsTimestamp(v.CreatedAt));
  }
  auto list = ListAssetVersions(*db_, "a");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Version, 3);
  EXPECT_EQ((*list)[2].Version, 1);
  EXPECT_EQ(Encode((*list)[0]),
            R"({"id":"v3","asset_id":"a","version":3,"filename":"a-v3.png",)"
            R"("original_name":"pic.png","mime_type":"image/png","size":300,"created_at":")" +
                (*list)[0].CreatedAt + R"("})");

  // The id is new, so the collision is on the asset and version number together.
  models::AssetVersion dup{"other", "a", 2, "f", "o", "m", 1, ""};
  auto st = InsertAssetVersion(*db_, dup);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "insert asset version: UNIQUE constraint failed: asset_versions.asset_id, "
            "asset_versions.version");

  auto two = GetAssetVersion(*db_, "a", 2);
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->Filename, "a-v2.png");
  EXPECT_EQ((*two)->Size, 200);
  // One past the last version, zero and a negative number are all treated as not found and not as
  // errors.
  for (int64_t n : {4, 0, -1}) {
    auto none = GetAssetVersion(*db_, "a", n);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << n;
  }
  ASSERT_TRUE(DeleteAssetVersion(*db_, "a", 9));
  ASSERT_TRUE(DeleteAssetVersion(*db_, "a", 2));
  EXPECT_EQ(ListAssetVersions(*db_, "a").value().size(), 2u);
}

// A row that cannot be read into its record fails the read with the
// function's own context; nothing half-read is returned.
TEST_F(CatalogueTest, UnreadableRowsFailWithTheirContext) {
  Add("a");
  Add("b");
  // The link makes LinkedAssets for a read b, the row that is spoiled below, although a itself
  // stays readable.
  ASSERT_TRUE(LinkAssets(*db_, "a", "b"));
  models::AssetNote n{"n1", "a", "body", false, "", ""};
  ASSERT_TRUE(InsertAssetNote(*db_, n));
  // The rows are inserted in good order and spoiled afterwards through the second connection.
  // SQLite's flexible column types let an integer column keep text that does not look like a
  // number.
  models::AssetVersion v{"v1", "a", 1, "a-v1.bin", "file.png", "image/png", 10, ""};
  ASSERT_TRUE(InsertAssetVersion(*db_, v));
  // Integer columns holding text that is no number: the row cannot be read.
  Raw("UPDATE assets SET size = 'big' WHERE id = 'b';"
      "UPDATE asset_notes SET resolved = 'yes';"
      "UPDATE asset_versions SET size = 'big';");

  struct Case {
    const char* what;
    Status status;
    std::string prefix;
  };
  // The functions return results of different types. Reducing each to a Status keeps the error,
  // drops the value and lets them share one table.
  auto status_of = [](const auto& r) -> Status {
    if (r) return {};
    return Fail(r.error());
  };
  // The calls all run while the table is built. ListAssets fails as a whole although a is
  // readable, and LinkedAssets reports "get asset: ", the context of reading a single asset.
  const Case cases[] = {
      {"ListAssets", status_of(ListAssets(*db_, {})), "scan asset: "},
      {"GetAsset", status_of(GetAsset(*db_, "b")), "get asset: "},
      {"LinkedAssets", status_of(LinkedAssets(*db_, "a")), "get asset: "},
      {"ListAssetNotes", status_of(ListAssetNotes(*db_, "a")), "scan asset note: "},
      {"ListAssetVersions", status_of(ListAssetVersions(*db_, "a")), "scan asset version: "},
      {"GetAssetVersion", status_of(GetAssetVersion(*db_, "a", 1)), "get asset version: "},
  };
  for (const Case& c : cases) {
    // This has to be fatal, because the next line asks for an error that exists only if the call
    // failed.
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_TRUE(HasPrefix(c.status.error().message(), c.prefix))
        << c.what << " gave: " << c.status.error().message();
  }
}

}  // namespace
}  // namespace kivo::db
