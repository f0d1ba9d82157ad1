// The listing a page at a time ("limit", "cursor", the Link header), the
// batch read of records by ids, and the listing's compact index.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "api/page_cursor.h"
#include "kivo_process.h"

namespace kivo::testing {
namespace {

using nlohmann::json;

class AssetPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.process().Log(); }
  std::string Url(const std::string& path) { return server_.url() + path; }

  std::string Upload(const std::string& name, const std::string& description = "") {
    auto r = PostFile(client_, Url("/api/assets"), name, "x", "",
                      {{"description", std::nullopt, "", description}});
    EXPECT_EQ(r.status, 201) << name << ": " << r.body;
    return ParseJSON(r.body).value("id", "");
  }
  void Patch(const std::string& id, const std::string& body) {
    auto r = client_.Do("PATCH", Url("/api/assets/" + id), body);
    EXPECT_EQ(r.status, 200) << body << ": " << r.body;
  }
  void SQL(const std::string& sql, bool foreign_keys = true) {
    ASSERT_EQ(server_.SQL(sql, foreign_keys), "") << sql.substr(0, 200);
  }
  json List(const std::string& query) {
    auto r = client_.Do("GET", Url("/api/assets?" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    auto j = ParseJSON(r.body);
    return j.is_null() ? json::array() : j;
  }

  // A catalogue of 14 assets in four timestamps (so most rows share theirs
  // with others and their order rests on the ids), of three categories,
  // some tagged, liked, in a project or linked. Gives the project's id.
  std::string MakeCatalogue() {
    const char* names[] = {"a.png", "b.txt", "c.mp3", "d.png", "e.png", "f.txt", "g.mp3",
                           "h.png", "i.txt", "j.png", "k.mp3", "l.png", "m.txt", "n.png"};
    for (int i = 0; i < 14; ++i) ids_.push_back(Upload(names[i], i % 3 == 0 ? "cat" : "dog"));
    auto project = ParseJSON(client_.Do("POST", Url("/api/projects"), R"({"name":"p"})").body);
    const std::string pid = project.value("id", "");
    for (int i = 0; i < 14; i += 2) Patch(ids_[i], R"({"tags":["even"],"liked":1})");
    for (int i = 0; i < 14; i += 3) Patch(ids_[i], R"({"project_ids":[")" + pid + R"("]})");
    EXPECT_EQ(client_
                  .Do("POST", Url("/api/assets/" + ids_[1] + "/links"),
                      R"({"target_id":")" + ids_[5] + R"("})")
                  .status,
              201);
    // The n-th upload (from 1) at second n % 4.
    std::string times;
    for (int second = 0; second < 4; ++second) {
      std::string ids;
      for (size_t i = 0; i < ids_.size(); ++i) {
        if ((i + 1) % 4 == static_cast<size_t>(second))
          ids += (ids.empty() ? "'" : ", '") + ids_[i] + "'";
      }
      times += "UPDATE assets SET created_at = '2026-01-01T00:00:0" + std::to_string(second) +
               "Z' WHERE id IN (" + ids + ");";
    }
    SQL(times);
    return pid;
  }

  // Filters that select all, some, one and none of MakeCatalogue's assets.
  static std::vector<std::string> Filters(const std::string& pid) {
    return {
        "",
        "category=image",
        "tag=even",
        "project_id=" + pid,
        "liked=1",
        "q=cat",
        "q=%25o%25",
        "tag=even&category=image&project_id=" + pid,
        "category=video",
    };
  }

  // Reads the listing of query page by page, following the Link headers,
  // each page at most limit records and Link present on all but the last.
  // Gives the records in the order read; calls between(pages read so far)
  // after each page but the last.
  json Walk(
      const std::string& query, int limit, const std::function<void(int)>& between = [](int) {}) {
    json all = json::array();
    std::string target = "/api/assets?" + query + (query.empty() ? "" : "&") +
                         "limit=" + std::to_string(limit);
    for (int pages = 1; pages < 100; ++pages) {
      auto r = client_.Do("GET", Url(target));
      EXPECT_EQ(r.status, 200) << target << ": " << r.body;
      auto page = ParseJSON(r.body);
      if (!page.is_null()) {
        EXPECT_LE(page.size(), static_cast<size_t>(limit)) << target;
        for (auto& a : page) all.push_back(a);
      }
      const std::string link = r.Header("link");
      if (link.empty()) return all;
      EXPECT_EQ(page.size(), static_cast<size_t>(limit)) << "a page short of limit: " << target;
      EXPECT_TRUE(link.starts_with("</api/assets?") && link.ends_with(">; rel=\"next\"")) << link;
      target = link.substr(1, link.find('>') - 1);
      between(pages);
    }
    ADD_FAILURE() << "too many pages: " << query;
    return all;
  }

  // Every order the listing takes; all sizes are equal and the ratings
  // 1 or 0, so the orders by size and rating rest on their ties.
  static std::vector<std::string> Sorts() {
    return {"", "sort=oldest", "sort=name", "sort=size", "sort=rating"};
  }
  static std::string Join(const std::string& a, const std::string& b) {
    return a.empty() || b.empty() ? a + b : a + "&" + b;
  }

  static std::vector<std::string> IDs(const json& records) {
    std::vector<std::string> out;
    for (const auto& a : records) out.push_back(a["id"]);
    return out;
  }

  KivoServer server_;
  Client client_;
  std::vector<std::string> ids_;  // in upload order
};

// Pages read one after another give exactly the records of the whole
// listing, in its order, whatever the filter, the order and the page size.
TEST_F(AssetPagesTest, PagesTogetherAreTheWholeListing) {
  const std::string pid = MakeCatalogue();
  for (const std::string& filter : Filters(pid)) {
    for (const std::string& sort : Sorts()) {
      const std::string query = Join(filter, sort);
      const json whole = List(query);
      for (int limit : {1, 2, 3, 13, 14, 1000}) {
        EXPECT_EQ(Walk(query, limit), whole) << query << " limit " << limit;
      }
    }
  }
  // Ties really are there, and broken by id, descending.
  const json whole = List("");
  ASSERT_EQ(whole.size(), 14u);
  EXPECT_EQ(whole[0]["created_at"], whole[1]["created_at"]);
  EXPECT_GT(whole[0]["id"], whole[1]["id"]);
}

TEST_F(AssetPagesTest, OnePageOfEverythingIsTheListingByteForByte) {
  MakeCatalogue();
  const std::string whole = client_.Do("GET", Url("/api/assets")).body;
  for (const std::string query : {"limit=14", "limit=1000", "limit=", "cursor=", "limit=&cursor=",
                                  "sort=newest", "sort=", "sort=newest&limit=14"}) {
    auto r = client_.Do("GET", Url("/api/assets?" + query));
    EXPECT_EQ(r.body, whole) << query;
    EXPECT_FALSE(r.HasHeader("link")) << query;
  }
}

// Rows inserted and deleted between pages: every row that exists all along
// comes exactly once and in order, rows newer than the first page never
// come, and a deleted row that was not yet read never comes either, even
// when the row the cursor names is the one deleted.
TEST_F(AssetPagesTest, ChangesBetweenPagesNeitherRepeatNorSkip) {
  MakeCatalogue();
  const std::vector<std::string> before = IDs(List(""));
  std::set<std::string> gone, newer;
  std::vector<std::string> read;
  const json pages = Walk("", 3, [&](int page) {
    if (page == 1) {
      const std::vector<std::string> seen = IDs(List("limit=3"));
      newer.insert(Upload("new1.png"));
      newer.insert(Upload("new2.png"));
      for (const std::string& id : {seen[0], seen.back(), before[7]}) {
        ASSERT_EQ(client_.Do("DELETE", Url("/api/assets/" + id)).status, 204);
        gone.insert(id);
      }
    } else if (page == 2) {
      // A row as old as the first still to come, with an id before it in
      // the order: it did not exist all along and may come or not.
      SQL("INSERT INTO assets (id, filename, original_name, mime_type, category, size, "
          "created_at, updated_at) SELECT 'ffffffff', 'f', 'f', 't', 'other', 1, created_at, "
          "created_at FROM assets WHERE id = '" +
          before[6] + "'");
    }
  });
  for (const auto& a : pages) read.push_back(a["id"]);
  std::vector<std::string> expected;
  for (const std::string& id : before) {
    if (!gone.contains(id) || std::find(read.begin(), read.end(), id) != read.end()) {
      expected.push_back(id);
    }
  }
  std::erase(read, "ffffffff");
  EXPECT_EQ(read, expected);
  for (const std::string& id : newer) EXPECT_EQ(std::ranges::count(read, id), 0) << id;
}

TEST_F(AssetPagesTest, LinkHeaderKeepsTheQueryAndReplacesTheCursor) {
  MakeCatalogue();
  struct Case {
    std::string query;
    bool link;
    std::string kept;  // what the Link's target holds before "cursor="
  };
  const Case cases[] = {
      {"limit=13", true, "/api/assets?limit=13&"},
      {"limit=14", false, ""},
      {"limit=2&category=image&q=%25&liked=", true,
       "/api/assets?limit=2&category=image&q=%25&liked=&"},
      {"category=video&limit=1", false, ""},
      {"x=%3Cy%3E&limit=1&unknown=<\">", true, "/api/assets?x=%3Cy%3E&limit=1&unknown=%3C%22%3E&"},
  };
  for (const auto& c : cases) {
    auto r = client_.Do("GET", Url("/api/assets?" + c.query));
    EXPECT_EQ(r.status, 200) << c.query;
    const std::string link = r.Header("link");
    EXPECT_EQ(!link.empty(), c.link) << c.query << ": " << link;
    if (!c.link || link.empty()) continue;
    EXPECT_EQ(link.substr(0, c.kept.size() + 1), "<" + c.kept) << c.query;
    EXPECT_EQ(link.substr(c.kept.size() + 1, 7), "cursor=") << link;
    // Followed, the page's own cursor gives way to the next one, also under
    // a percent-encoded name, instead of standing beside it.
    const std::string target = link.substr(1, link.find('>') - 1);
    const std::string cursor = target.substr(target.find("cursor=") + 7);
    auto next = client_.Do("GET", Url("/api/assets?cur%73or=" + cursor + "&" + c.query));
    EXPECT_EQ(next.status, 200) << target;
    const std::string after = next.Header("link");
    EXPECT_EQ(after.find("cur%73or"), std::string::npos) << after;
    EXPECT_EQ(after.find("cursor="), after.rfind("cursor=")) << after;
  }
}

TEST_F(AssetPagesTest, BadLimitOrCursorAnswers400) {
  MakeCatalogue();
  const std::string limit_error = "limit must be from 1 to 1000\n";
  const std::pair<std::string, std::string> cases[] = {
      {"limit=0", limit_error},
      {"limit=1001", limit_error},
      {"limit=-1", limit_error},
      {"limit=x", limit_error},
      {"limit=1.5", limit_error},
      {"limit=99999999999999999999", limit_error},
      {"cursor=!!!!", "invalid cursor\n"},
      {"cursor=eA", "invalid cursor\n"},       // "x": no newline
      {"cursor=Cng", "invalid cursor\n"},      // "\nx": no created_at
      {"cursor=eAo", "invalid cursor\n"},      // "x\n": no id
      {"cursor=eAp4Cng", "invalid cursor\n"},  // "x\nx\nx": two newlines
      {"cursor=eAp4%3D", "invalid cursor\n"},  // padded
      {"cursor=eAp4eB", "invalid cursor\n"},   // unused bits set
      {"cursor=eAp4%2B", "invalid cursor\n"},  // standard alphabet
      {"limit=5&cursor=eA", "invalid cursor\n"},
  };
  for (const auto& [query, message] : cases) {
    auto r = client_.Do("GET", Url("/api/assets?" + query));
    EXPECT_EQ(r.status, 400) << query << ": " << r.body;
    EXPECT_EQ(r.body, message) << query;
  }
}

// A cursor is the client's, so its texts may be any bytes: it still names
// a place in the order, its texts compared with the records' as bytes
// (created_at as the text it is written as), whether or not they are a
// time, UTF-8, or free of NULs; and the page after it ends, with the Link
// to the next, as any page does.
TEST_F(AssetPagesTest, CursorsOfAnyBytesArePlacesInTheOrder) {
  MakeCatalogue();  // times 2026-01-01T00:00:00Z to ...03Z, sizes 1, ratings 1 and 0
  using db::ListOrder;
  const std::string nul("\0", 1);
  const db::ListPosition cases[] = {
      {"2026-01-01T00:00:01", "x"},  // between ...00Z and ...01Z
      {"x", "x"},                    // after every time
      {"2026-01-01T00:00:02Z\xff", "x", ListOrder::kOldest},
      {"2026-01-01T00:00:01Z", nul, ListOrder::kOldest},
      {"2026-02-30T00:00:00Z", "x"},  // no such day
      {"", "x", ListOrder::kName, "b\xff"},
      {"", "x", ListOrder::kName, "b" + nul},
      {"2026-01-01T00:00:01.5Z", "x", ListOrder::kSize, "", 1},
      {"2026-01-01T00:00:02Z", "\xff", ListOrder::kRating, "", 0, 1},
  };
  const char* sorts[] = {"", "sort=oldest", "sort=name", "sort=size", "sort=rating"};
  for (const db::ListPosition& p : cases) {
    const std::string sort = sorts[static_cast<int>(p.order)];
    SCOPED_TRACE(sort + " " + p.created_at + " " + p.original_name + " " + p.id);
    // The records after p: those whose key compares past p's.
    auto past = [&](const json& a) {
      const std::string at = a["created_at"], id = a["id"], name = a["original_name"];
      const int64_t size = a["size"], liked = a["liked"];
      switch (p.order) {
        case ListOrder::kNewest: return std::tie(at, id) < std::tie(p.created_at, p.id);
        case ListOrder::kOldest: return std::tie(at, id) > std::tie(p.created_at, p.id);
        case ListOrder::kName: return std::tie(name, id) > std::tie(p.original_name, p.id);
        case ListOrder::kSize: return std::tie(size, at, id) < std::tie(p.size, p.created_at, p.id);
        case ListOrder::kRating:
          return std::tie(liked, at, id) < std::tie(p.liked, p.created_at, p.id);
      }
      return false;
    };
    json expected = json::array();
    for (const auto& a : List(sort)) {
      if (past(a)) expected.push_back(a);
    }
    ASSERT_GE(expected.size(), 3u);  // so that a page of 2 has a next
    const std::string cursor = "cursor=" + api::EncodeCursor(p);
    EXPECT_EQ(List(Join(sort, cursor)), expected);
    auto page = client_.Do("GET", Url("/api/assets?" + Join(sort, cursor) + "&limit=2"));
    EXPECT_EQ(ParseJSON(page.body), json(expected.begin(), expected.begin() + 2));
    EXPECT_FALSE(page.Header("link").empty());
  }
}

// The batch read gives each record as the single read does, in the order
// of the ids given; unknown ids are left out.
TEST_F(AssetPagesTest, BatchReadGivesTheRecordsOfTheIdsInTheirOrder) {
  MakeCatalogue();
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  const std::vector<std::string> asked = {ids_[5], unknown, ids_[0], ids_[13], ids_[5], ids_[1]};
  std::string joined, list;
  for (const std::string& id : asked) {
    list += (list.empty() ? "" : ",") + id;
    if (id == unknown) continue;
    const std::string single = client_.Do("GET", Url("/api/assets/" + id)).body;
    joined += (joined.empty() ? "[" : ",") + single.substr(0, single.size() - 1);
  }
  auto r = client_.Do("GET", Url("/api/assets?ids=" + list));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/json");
  EXPECT_EQ(r.body, joined + "]\n");
  EXPECT_EQ(client_.Do("GET", Url("/api/assets?ids=" + unknown)).body, "null\n");

  // 1000 ids are read, 1001 refused.
  std::string many = ids_[2];
  for (int i = 1; i < 1000; ++i) many += "," + unknown;
  auto full = client_.Do("GET", Url("/api/assets?ids=" + many));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(ParseJSON(full.body).size(), 1u);
  auto over = client_.Do("GET", Url("/api/assets?ids=" + many + "," + unknown));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, "at most 1000 ids\n");
}

TEST_F(AssetPagesTest, BadBatchReadsAnswer400) {
  const std::pair<std::string, std::string> cases[] = {
      {"ids=a,,b", "empty id in ids\n"},
      {"ids=a,", "empty id in ids\n"},
      {"ids=,a", "empty id in ids\n"},
      {"ids=%2C", "empty id in ids\n"},
      {"ids=a&limit=2", "ids cannot be combined with limit\n"},
      {"ids=a&cursor=x", "ids cannot be combined with cursor\n"},
      {"tag=t&ids=a", "ids cannot be combined with tag\n"},
      {"ids=a&q=x", "ids cannot be combined with q\n"},
  };
  for (const auto& [query, message] : cases) {
    auto r = client_.Do("GET", Url("/api/assets?" + query));
    EXPECT_EQ(r.status, 400) << query << ": " << r.body;
    EXPECT_EQ(r.body, message) << query;
  }
  // An empty ids is no batch read: the listing answers.
  EXPECT_EQ(client_.Do("GET", Url("/api/assets?ids=")).body, "null\n");
}

// The index of a listing, rebuilt from its full records: what
// /api/asset-index must give for the same filters.
json IndexOf(const json& records) {
  std::string ids;
  std::set<std::string> distinct;
  for (const auto& a : records) {
    ids += a["id"].get<std::string>();
    distinct.insert(a["category"].get<std::string>());
  }
  const std::vector<std::string> categories(distinct.begin(), distinct.end());
  json category = json::array(), projects = json::object();
  for (size_t pos = 0; pos < records.size(); ++pos) {
    const std::string c = records[pos]["category"];
    category.push_back(std::ranges::find(categories, c) - categories.begin());
    for (const auto& pid : records[pos]["project_ids"])
      projects[pid.get<std::string>()].push_back(pos);
  }
  return {{"count", records.size()},
          {"ids", ids},
          {"categories", categories},
          {"category", category},
          {"projects", projects}};
}

// For every filter and order the index holds the listing's ids in its
// order (ties included), its categories and its project memberships: those
// of two projects, an asset in both, and not a membership whose project
// row is gone.
TEST_F(AssetPagesTest, IndexIsTheListingInCompactForm) {
  const std::string pid = MakeCatalogue();
  auto other = ParseJSON(client_.Do("POST", Url("/api/projects"), R"({"name":"o"})").body);
  const std::string oid = other.value("id", "");
  for (int i : {0, 4, 13}) Patch(ids_[i], R"({"project_ids":[")" + oid + R"("]})");
  Patch(ids_[6], R"({"project_ids":[")" + pid + R"(",")" + oid + R"("]})");
  SQL("INSERT INTO asset_projects (asset_id, project_id) VALUES ('" + ids_[2] + "', 'gone')",
      /*foreign_keys=*/false);

  std::vector<std::string> filters = Filters(pid);
  filters.push_back("project_id=" + oid + "&liked=1");
  filters.push_back("project_id=gone");
  for (const std::string& filter : filters) {
    for (const std::string& sort : Sorts()) {
      const std::string query = Join(filter, sort);
      auto r = client_.Do("GET", Url("/api/asset-index?" + query));
      ASSERT_EQ(r.status, 200) << query << ": " << r.body;
      EXPECT_EQ(r.Header("content-type"), "application/json");
      EXPECT_EQ(ParseJSON(r.body), IndexOf(List(query))) << query;
    }
  }
  const json all = ParseJSON(client_.Do("GET", Url("/api/asset-index")).body);
  EXPECT_EQ(all["categories"], json({"audio", "image", "other"}));
  EXPECT_EQ(all["projects"].size(), 2u);
}

// A listing longer than one piece of the reply's ids (16,384 of them):
// every id comes once, in order, and positions past the boundary are right.
TEST_F(AssetPagesTest, LongIndexIsTheListing) {
  const std::string pid = MakeCatalogue();
  std::string rows;
  for (int k = 0; k < 16400; ++k) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", k);
    rows += std::string(rows.empty() ? "" : ",") + "('" + id + "', 'f', 'f', 't', '" +
            (k % 5 == 0 ? "3d" : "other") + "', 1, '2000-01-01T00:00:00Z', '2000-01-01T00:00:00Z')";
  }
  SQL("INSERT INTO assets (id, filename, original_name, mime_type, category, size, created_at, "
      "updated_at) VALUES " +
      rows);
  SQL("INSERT INTO asset_projects (asset_id, project_id) SELECT id, '" + pid +
      "' FROM assets WHERE id LIKE '%0-0000-4000-8000-000000000000'");
  auto r = client_.Do("GET", Url("/api/asset-index"));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  const json index = ParseJSON(r.body);
  EXPECT_EQ(index["count"], 16414);
  EXPECT_EQ(index, IndexOf(List("")));
}

TEST_F(AssetPagesTest, EmptyIndexIsTheEmptyObject) {
  for (const std::string query : {"", "category=video&limit="}) {
    auto r = client_.Do("GET", Url("/api/asset-index?" + query));
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body, R"({"count":0,"ids":"","categories":[],"category":[],"projects":{}})"
                      "\n")
        << query;
  }
}

TEST_F(AssetPagesTest, BadIndexRequestsAnswer400) {
  Upload("a.png");
  const std::pair<std::string, std::string> cases[] = {
      {"limit=5", "limit is not accepted by the index\n"},
      {"category=image&cursor=x", "cursor is not accepted by the index\n"},
      {"ids=a,b", "ids is not accepted by the index\n"},
      {"liked=2", "liked must be -1, 0, or 1\n"},
      {"liked=x", "liked must be -1, 0, or 1\n"},
      {"q=" + std::string(49999, 'x'), "search text too long\n"},
  };
  for (const auto& [query, message] : cases) {
    auto r = client_.Do("GET", Url("/api/asset-index?" + query));
    EXPECT_EQ(r.status, 400) << query.substr(0, 40) << ": " << r.body;
    EXPECT_EQ(r.body, message) << query.substr(0, 40);
  }
  EXPECT_EQ(client_.Do("POST", Url("/api/asset-index"), "{}").status, 405);
}

// An id that is not 36 plain characters would shift every id after it in
// "ids": the index refuses to answer rather than give a wrong one.
TEST_F(AssetPagesTest, IndexOfAnIdOfAnotherLengthFails) {
  Upload("a.png");
  for (const std::string id : {"short", "ffffffff-ffff-4fff-8fff-fffffffff<>\""}) {
    SQL("INSERT INTO assets (id, filename, original_name, mime_type, category, size, "
        "created_at, updated_at) VALUES ('" +
        id +
        "', 'f', 'f', 't', 'other', 1, "
        "'2000-01-01T00:00:00Z', '2000-01-01T00:00:00Z')");
    auto r = client_.Do("GET", Url("/api/asset-index"));
    EXPECT_EQ(r.status, 500) << id;
    EXPECT_EQ(r.body, "asset index: the id at position 1 is not 36 plain characters\n") << id;
    SQL("DELETE FROM assets WHERE id = '" + id + "'");
  }
  EXPECT_EQ(ParseJSON(client_.Do("GET", Url("/api/asset-index")).body)["count"], 1);
}

}  // namespace
}  // namespace kivo::testing
