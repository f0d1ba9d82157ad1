// A page of the listing reads along the index on (created_at, id): the
// query plans of its statements and of the compact index's, and its rows
// against the whole listing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "db/db.h"
#include "temp_dir.h"

namespace kivo::db {
namespace {

class ListingPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Open(dir_.File("kivo.db"));
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  std::vector<std::string> Plans(const AssetQuery& query, const ListPage& page) {
    auto plans = ExplainAssetList(*db_, query, page);
    EXPECT_TRUE(plans) << plans.error().message();
    return plans ? *plans : std::vector<std::string>{};
  }

  kivo::testing::TempDir dir_;
  std::unique_ptr<DB> db_;
};

// Every statement of an unfiltered page walks the index in the listing's
// order, so a page costs its own rows and not a sort of the whole table.
TEST_F(ListingPageTest, UnfilteredPagesWalkTheIndexWithoutSorting) {
  const ListPosition after{"2024-05-01T12:34:56Z", "some-id"};
  const ListPage pages[] = {{after, 50}, {std::nullopt, 50}, {after, std::nullopt}};
  for (const ListPage& page : pages) {
    const std::vector<std::string> plans = Plans({}, page);
    ASSERT_EQ(plans.size(), page.limit ? 5u : 4u);
    for (const std::string& plan : plans) {
      EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
      EXPECT_NE(plan.find("idx_assets_created_at_id"), std::string::npos) << plan;
    }
    // After a position, every statement reads a range of the index rather
    // than scanning it from the newest row.
    for (const std::string& plan : plans) {
      if (page.after) {
        EXPECT_TRUE(plan.starts_with("SEARCH a USING")) << plan;
      }
    }
  }
}

// Every order has an index that its statements walk: a page, the whole
// listing and the compact index sort nothing, and a page after a position
// reads a range of the index.
TEST_F(ListingPageTest, EveryOrderWalksItsIndexWithoutSorting) {
  struct Case {
    ListOrder order;
    std::string index;
    bool covers_index;  // the compact index reads no row of the table
  };
  const Case cases[] = {
      {ListOrder::kNewest, "idx_assets_created_at_id", false},
      {ListOrder::kOldest, "idx_assets_created_at_id", false},
      {ListOrder::kName, "idx_assets_original_name_id_category_created_at", true},
      {ListOrder::kSize, "idx_assets_size_created_at_id_category", true},
      {ListOrder::kRating, "idx_assets_liked_created_at_id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    AssetQuery query;
    query.order = c.order;
    const ListPosition after{"2024-05-01T12:34:56Z", "some-id", c.order, "name.png", 10, 1};
    for (const ListPage& page : {ListPage{after, 50}, ListPage{}}) {
      for (const std::string& plan : Plans(query, page)) {
        EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
        EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
        if (page.after) {
          EXPECT_TRUE(plan.starts_with("SEARCH a USING")) << plan;
        }
      }
    }
    auto plans = ExplainAssetIndex(*db_, query);
    ASSERT_TRUE(plans) << plans.error().message();
    for (const std::string& plan : *plans) {
      EXPECT_EQ(plan.find("USE TEMP B-TREE"), std::string::npos) << plan;
      EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
    }
    if (c.covers_index) {
      EXPECT_NE(plans->front().find("COVERING INDEX"), std::string::npos) << plans->front();
    }
  }
  // A position is a place in one order only.
  AssetQuery by_name;
  by_name.order = ListOrder::kName;
  auto cursor = OpenAssetList(*db_, by_name, {ListPosition{"2024-05-01T12:34:56Z", "x"}, 5});
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().message(), "list assets: the position is of another order");
}

// In another order than newest first, a page of a large category walks
// the order's index and checks the category there, rather than sorting a
// category of half the catalogue; a small one is still sorted, from its
// own index.
TEST_F(ListingPageTest, LargeCategoryPagesWalkTheOrdersIndex) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("kivo.db").c_str(), &raw), SQLITE_OK);
  const std::string fill =
      "WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM i WHERE k < 50000) "
      "INSERT INTO assets (id, filename, original_name, mime_type, category, size, created_at, "
      "updated_at) SELECT printf('a%05d', k), 'f', 'f', 't', 'image', k, "
      "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z' FROM i;";
  ASSERT_EQ(sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  struct Case {
    std::string category;
    ListOrder order;
    std::string index;  // of the page's first statement
    bool sorted;
  };
  const Case cases[] = {
      {"image", ListOrder::kName, "idx_assets_original_name_id_category_created_at", false},
      {"image", ListOrder::kSize, "idx_assets_size_created_at_id_category", false},
      {"image", ListOrder::kRating, "idx_assets_liked_created_at_id", false},
      {"video", ListOrder::kName, "idx_assets_category", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category + " " + c.index);
    AssetQuery query;
    query.category = c.category;
    query.order = c.order;
    const std::vector<std::string> plans = Plans(query, ListPage{std::nullopt, 100});
    ASSERT_FALSE(plans.empty());
    EXPECT_NE(plans.front().find(c.index), std::string::npos) << plans.front();
    EXPECT_EQ(plans.front().find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos, c.sorted)
        << plans.front();
    // Walked or sorted, the page is the start of the whole listing, which
    // is always sorted.
    auto ids = [&](const ListPage& page, size_t most) {
      std::vector<std::string> got;
      auto cursor = OpenAssetList(*db_, query, page);
      EXPECT_TRUE(cursor) << cursor.error().message();
      while (cursor && got.size() < most) {
        auto next = cursor->Next();
        if (!next || !*next) break;
        got.push_back((*next)->ID);
      }
      return got;
    };
    EXPECT_EQ(ids(ListPage{std::nullopt, 100}, 100), ids(ListPage{}, 100));
  }
}

// A page of one category, or of the liked ones, walks an index that gives
// that filter's rows in the listing's order, so it never sorts the filter's
// rows (a million of one category would take a second).
TEST_F(ListingPageTest, CategoryAndLikedPagesWalkTheirIndexWithoutSorting) {
  const ListPage page{ListPosition{"2024-05-01T12:34:56Z", "some-id"}, 50};
  struct Case {
    AssetQuery query;
    std::string index;
  };
  const Case cases[] = {
      {{"", "image", "", "", std::nullopt}, "idx_assets_category_created_at_id"},
      {{"", "", "", "", 1}, "idx_assets_liked_created_at_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const std::vector<std::string> plans = Plans(c.query, page);
    ASSERT_FALSE(plans.empty());
    for (const std::string& plan : plans) {
      EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
    }
    EXPECT_NE(plans.front().find(c.index), std::string::npos) << plans.front();
  }
}

// A tag or project filter starts from that tag's or project's rows of the
// relation table, so its cost follows its own assets, not the catalogue's
// (walking every asset to probe its memberships took seconds at a million).
TEST_F(ListingPageTest, TagAndProjectFiltersStartFromTheirMembers) {
  struct Case {
    AssetQuery query;
    std::string index;
  };
  const Case cases[] = {
      {{"", "", "", "red", std::nullopt}, "idx_asset_tags_tag_id"},
      {{"", "", "p1", "", std::nullopt}, "idx_asset_projects_project_id"},
  };
  for (const Case& c : cases) {
    for (const ListPage& page : {ListPage{}, ListPage{std::nullopt, 100}}) {
      for (const std::string& plan : Plans(c.query, page)) {
        EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
      }
    }
  }

  // A page of a tag with many members walks the listing instead, and stops
  // after the page; the whole listing still starts from the members.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("kivo.db").c_str(), &raw), SQLITE_OK);
  const std::string fill =
      "INSERT INTO tags (name) VALUES ('common');"
      "WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM i WHERE k < 10000) "
      "INSERT INTO assets (id, filename, original_name, mime_type, category, size, created_at, "
      "updated_at) SELECT printf('a%05d', k), 'f', 'f', 't', 'other', 1, "
      "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z' FROM i;"
      "INSERT INTO asset_tags (asset_id, tag_id) SELECT id, (SELECT id FROM tags WHERE name = "
      "'common') FROM assets;";
  ASSERT_EQ(sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  const AssetQuery common{"", "", "", "common", std::nullopt};
  for (const std::string& plan : Plans(common, ListPage{std::nullopt, 100})) {
    EXPECT_NE(plan.find("idx_assets_created_at_id"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
  }
  EXPECT_NE(Plans(common, ListPage{})[0].find("idx_asset_tags_tag_id"), std::string::npos);
}

// Both statements of the compact index walk the index that gives their
// filter's rows in the listing's order and sort nothing, not even one
// asset's memberships: at a million assets a sort would cost seconds.
TEST_F(ListingPageTest, IndexStatementsWalkTheListingsIndexWithoutSorting) {
  struct Case {
    AssetQuery query;
    std::string index;
  };
  const Case cases[] = {
      {{}, "idx_assets_created_at_id"},
      {{"", "image", "", "", std::nullopt}, "idx_assets_category_created_at_id"},
      {{"", "", "", "", 1}, "idx_assets_liked_created_at_id"},
  };
  for (const Case& c : cases) {
    auto plans = ExplainAssetIndex(*db_, c.query);
    ASSERT_TRUE(plans) << plans.error().message();
    ASSERT_EQ(plans->size(), 2u);
    for (const std::string& plan : *plans) {
      EXPECT_EQ(plan.find("USE TEMP B-TREE"), std::string::npos) << plan;
      EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
    }
  }
}

TEST_F(ListingPageTest, PagesFromPositionsMatchTheWholeListing) {
  // Three timestamps, ids out of insertion order.
  const char* ids[] = {"m", "c", "x", "a", "q", "b", "z"};
  const char* stamps[] = {"2024-01-02T00:00:00Z", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z",
                          "2024-01-03T00:00:00Z", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z",
                          "2024-01-01T00:00:00Z"};
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("kivo.db").c_str(), &raw), SQLITE_OK);
  for (size_t i = 0; i < std::size(ids); ++i) {
    const std::string sql = std::string(
                                "INSERT INTO assets (id, filename, original_name, "
                                "mime_type, category, size, created_at, updated_at) "
                                "VALUES ('") +
                            ids[i] + "', 'f', 'f', 't', 'other', 1, '" + stamps[i] + "', '" +
                            stamps[i] + "')";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  sqlite3_close(raw);

  auto read = [&](const ListPage& page) {
    std::vector<std::string> got;
    auto cursor = OpenAssetList(*db_, {}, page);
    EXPECT_TRUE(cursor) << cursor.error().message();
    if (!cursor) return std::pair(got, std::optional<ListPosition>{});
    for (;;) {
      auto next = cursor->Next();
      EXPECT_TRUE(next) << next.error().message();
      if (!next || !*next) break;
      got.push_back((*next)->ID);
    }
    return std::pair(got, cursor->NextPage());
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(read({}).first, (Names{"a", "x", "m", "b", "z", "q", "c"}));

  struct Case {
    std::optional<ListPosition> after;
    size_t limit;
    Names rows;
    std::optional<ListPosition> next;
  };
  const Case cases[] = {
      {std::nullopt, 2, {"a", "x"}, ListPosition{"2024-01-02T00:00:00Z", "x"}},
      {ListPosition{"2024-01-02T00:00:00Z", "x"},
       2,
       {"m", "b"},
       ListPosition{"2024-01-02T00:00:00Z", "b"}},
      {ListPosition{"2024-01-02T00:00:00Z", "b"}, 3, {"z", "q", "c"}, std::nullopt},
      {ListPosition{"2024-01-02T00:00:00Z", "b"}, 4, {"z", "q", "c"}, std::nullopt},
      // A position no row has: the rows after it all the same.
      {ListPosition{"2024-01-02T00:00:00Z", "n"},
       1,
       {"m"},
       ListPosition{"2024-01-02T00:00:00Z", "m"}},
      {ListPosition{"2024-01-01T00:00:00Z", "c"}, 5, {}, std::nullopt},
      {ListPosition{"9999", ""}, 1, {"a"}, ListPosition{"2024-01-03T00:00:00Z", "a"}},
  };
  for (const auto& c : cases) {
    auto [rows, next] = read({c.after, c.limit});
    const std::string label = c.after ? c.after->created_at + " " + c.after->id : "start";
    EXPECT_EQ(rows, c.rows) << label << " limit " << c.limit;
    EXPECT_EQ(next, c.next) << label << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace kivo::db

namespace kivo::db {
namespace {

// What ReadAssetIndex gives: the ids in order, then every (position,
// project) pair, sorted since they come in no set order.
struct IndexRecorder : AssetIndexVisitor {
  std::vector<std::string> ids;
  std::vector<std::pair<size_t, std::string>> members;
  Status Asset(std::string_view id, std::string_view, std::string_view) override {
    ids.emplace_back(id);
    return {};
  }
  Status Member(size_t position, std::string_view project_id) override {
    members.emplace_back(position, project_id);
    return {};
  }
};

// Both ways of reading the memberships (looked up per listed asset, or one
// pass over all of them) give the memberships GetAsset gives, for listings
// that hold some assets of a project and not others.
TEST_F(ListingPageTest, IndexMembershipsAreTheSameEitherWay) {
  std::vector<std::string> projects;
  for (const char* name : {"Boat", "Shed", "Gone"}) {
    models::Project p;
    p.ID = std::string("p-") + name;
    p.Name = name;
    ASSERT_TRUE(InsertProject(*db_, p));
    projects.push_back(p.ID);
  }
  const char* names[] = {"a.jpg", "b.txt", "c.jpg", "d.txt", "e.jpg", "f.jpg"};
  for (size_t i = 0; i < std::size(names); ++i) {
    models::Asset a;
    a.ID = "00000000-0000-4000-8000-00000000000" + std::to_string(9 - i);  // ids against the order
    a.Filename = a.OriginalName = names[i];
    a.Category = i % 2 == 0 ? "image" : "other";
    ASSERT_TRUE(InsertAsset(*db_, a));
    std::vector<std::string> in;
    if (i % 3 != 2) in.push_back(projects[i % 2]);
    if (i == 0 || i == 4) in.push_back(projects[2]);
    ASSERT_TRUE(SetAssetProjects(*db_, a.ID, in));
  }
  ASSERT_TRUE(DeleteProject(*db_, projects[2]));  // its memberships go with it

  const AssetQuery queries[] = {{},
                                {"jpg", "", "", "", std::nullopt},
                                {"", "other", "", "", std::nullopt},
                                {"", "", projects[0], "", std::nullopt},
                                {"none", "", "", "", std::nullopt}};
  for (const AssetQuery& q : queries) {
    SCOPED_TRACE("search=" + q.search + " category=" + q.category + " project=" + q.project_id);
    IndexRecorder looked_up, scanned;
    ASSERT_TRUE(ReadAssetIndex(*db_, q, looked_up));
    ASSERT_TRUE(ReadAssetIndex(*db_, q, scanned, 0));
    std::ranges::sort(looked_up.members);
    std::ranges::sort(scanned.members);
    EXPECT_EQ(scanned.ids, looked_up.ids);
    EXPECT_EQ(scanned.members, looked_up.members);

    std::vector<std::pair<size_t, std::string>> want;
    for (size_t p = 0; p < looked_up.ids.size(); ++p) {
      auto a = GetAsset(*db_, looked_up.ids[p]);
      ASSERT_TRUE(a && *a);
      for (const std::string& project : *(*a)->ProjectIDs) want.emplace_back(p, project);
    }
    std::ranges::sort(want);
    EXPECT_EQ(looked_up.members, want);
  }
}

}  // namespace
}  // namespace kivo::db
