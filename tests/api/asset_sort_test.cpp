// The orders of the listing ("sort") on a catalogue of known names, sizes,
// ratings and upload times, the requests they refuse, and the index's
// grouping by month of upload ("months", "tz").
#include <gtest/gtest.h>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

using nlohmann::json;

// Six assets, each named by a letter that ends its id (so ties broken by id
// follow the letters), with ties in every key.
struct Row {
  char letter;
  const char *name, *size, *liked, *at, *category;
};
constexpr Row kRows[] = {
    // id  original_name  size  liked  created_at  category
    {'A', "b.png", "10", "1", "2026-01-01T00:00:00Z", "image"},
    {'B', "a.png", "30", "0", "2026-02-01T00:00:00Z", "other"},
    {'C', "B.png", "30", "-1", "2026-02-01T00:00:00Z", "image"},
    {'D', "a.png", "5", "1", "2026-01-01T00:00:00Z", "other"},
    {'E', "\xc3\xa9.png", "10", "0", "2026-03-31T23:30:00Z", "image"},
    {'F', "a.png", "30", "1", "2026-02-01T00:00:00Z", "image"},
};

// The rows as one INSERT of literal values, which both catalogues take.
std::string InsertRows() {
  std::string values;
  for (const Row& r : kRows) {
    values += std::string(values.empty() ? "" : ", ") + "('00000000-0000-4000-8000-00000000000" +
              r.letter + "', 'f', '" + r.name + "', 't', '" + r.category + "', " + r.size + ", " +
              r.liked + ", '" + r.at + "', '" + r.at + "')";
  }
  return "INSERT INTO assets (id, filename, original_name, mime_type, category, size, liked, "
         "created_at, updated_at) VALUES " +
         values;
}

class AssetSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.process().Log();
    ASSERT_EQ(server_.SQL(InsertRows()), "");
  }
  std::string Url(const std::string& path) { return server_.url() + path; }

  // The letters of the listing's ids, in its order.
  std::string Letters(const std::string& query) {
    auto r = client_.Do("GET", Url("/api/assets?" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    std::string letters;
    const json list = ParseJSON(r.body);
    if (list.is_array()) {
      for (const auto& a : list) letters += a["id"].get<std::string>().back();
    }
    return letters;
  }

  json Index(const std::string& query) {
    auto r = client_.Do("GET", Url("/api/asset-index?" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    return ParseJSON(r.body);
  }

  KivoServer server_;
  Client client_;
};

TEST_F(AssetSortTest, EachSortOrdersByItsKeyAndBreaksTiesItsWay) {
  struct Case {
    std::string query, letters;
  };
  const Case cases[] = {
      {"", "EFCBDA"},
      {"sort=newest", "EFCBDA"},
      {"sort=oldest", "ADBCFE"},
      // Byte order: capitals before small letters, UTF-8 after ASCII.
      {"sort=name", "CBDFAE"},
      {"sort=size", "FCBEAD"},
      {"sort=rating", "FDAEBC"},
      // Filters keep the order of their sort.
      {"sort=name&category=image", "CFAE"},
      {"sort=size&liked=1", "FAD"},
      {"sort=rating&q=a.png", "FDB"},
      {"category=other&sort=oldest", "DB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Letters(c.query), c.letters) << c.query;
    // The index lists the same ids in the same order.
    std::string index_letters;
    const std::string ids = Index(c.query)["ids"];
    for (size_t at = 35; at < ids.size(); at += 36) index_letters += ids[at];
    EXPECT_EQ(index_letters, c.letters) << c.query;
  }
}

// A cursor carries its order: the Link of a page keeps the sort, and a
// cursor of one order is refused by a listing of another.
TEST_F(AssetSortTest, CursorsBelongToTheirSort) {
  auto first = client_.Do("GET", Url("/api/assets?sort=name&limit=2"));
  const std::string link = first.Header("link");
  ASSERT_NE(link.find("sort=name"), std::string::npos) << link;
  const std::string cursor = link.substr(link.find("cursor=") + 7,
                                         link.find('>') - link.find("cursor=") - 7);
  EXPECT_EQ(Letters("sort=name&limit=2&cursor=" + cursor), "DF");

  auto newest = client_.Do("GET", Url("/api/assets?limit=2"));
  const std::string newest_link = newest.Header("link");
  const std::string newest_cursor = newest_link.substr(
      newest_link.find("cursor=") + 7, newest_link.find('>') - newest_link.find("cursor=") - 7);
  struct Case {
    std::string query, message;
  };
  const Case cases[] = {
      {"cursor=" + cursor, "cursor was made for sort=name, not sort=newest\n"},
      {"sort=size&cursor=" + cursor, "cursor was made for sort=name, not sort=size\n"},
      {"sort=oldest&cursor=" + newest_cursor, "cursor was made for sort=newest, not sort=oldest\n"},
  };
  for (const Case& c : cases) {
    auto r = client_.Do("GET", Url("/api/assets?" + c.query));
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.body, c.message) << c.query;
  }
  EXPECT_EQ(Letters("sort=newest&limit=2&cursor=" + newest_cursor), "CB");
}

TEST_F(AssetSortTest, BadSortMonthsOrTzAnswer400) {
  const std::string one_of = "sort must be one of newest, oldest, name, size, rating\n";
  const std::string once = "sort must be given once: one of newest, oldest, name, size, rating\n";
  const std::string tz = "tz must be minutes east of UTC, from -840 to 840\n";
  struct Case {
    std::string route, query, message;
  };
  const Case cases[] = {
      {"assets", "sort=Name", one_of},
      {"assets", "sort=name%20", one_of},
      {"assets", "sort=-size", one_of},
      {"assets", "sort=name&sort=name", once},
      {"assets", "sort=&sort=size", once},
      {"assets", "ids=a&sort=name", "sort is not accepted with ids\n"},
      {"asset-index", "sort=largest", one_of},
      {"asset-index", "sort=size&category=image&sort=oldest", once},
      {"asset-index", "months=2", "months must be 0 or 1\n"},
      {"asset-index", "months=yes", "months must be 0 or 1\n"},
      {"asset-index", "months=1&tz=841", tz},
      {"asset-index", "months=1&tz=-841", tz},
      {"asset-index", "months=1&tz=1.5", tz},
      {"asset-index", "tz=x", tz},
  };
  for (const Case& c : cases) {
    auto r = client_.Do("GET", Url("/api/" + c.route + "?" + c.query));
    EXPECT_EQ(r.status, 400) << c.route << "?" << c.query;
    EXPECT_EQ(r.body, c.message) << c.route << "?" << c.query;
  }
}

// Months come in the order of their first asset in the listing, and each
// position names its own; "tz" moves an upload across a month's end.
TEST_F(AssetSortTest, IndexGroupsByMonthOfUploadWhenAsked) {
  struct Case {
    std::string query;
    json months, month;
  };
  const Case cases[] = {
      {"months=1", {"2026-03", "2026-02", "2026-01"}, {0, 1, 1, 1, 2, 2}},
      {"months=1&sort=name", {"2026-02", "2026-01", "2026-03"}, {0, 0, 1, 0, 1, 2}},
      {"months=1&sort=oldest&category=other", {"2026-01", "2026-02"}, {0, 1}},
      // E is at 23:30 on 31 March: half an hour east it is April; the first
      // of February and January are the previous months a minute west.
      {"months=1&tz=30", {"2026-04", "2026-02", "2026-01"}, {0, 1, 1, 1, 2, 2}},
      {"months=1&tz=-1", {"2026-03", "2026-01", "2025-12"}, {0, 1, 1, 1, 2, 2}},
      {"months=1&tz=840&sort=size", {"2026-02", "2026-04", "2026-01"}, {0, 0, 0, 1, 2, 2}},
      {"months=1&tz=-840&q=nothing", json::array(), json::array()},
  };
  for (const Case& c : cases) {
    const json index = Index(c.query);
    EXPECT_EQ(index["months"], c.months) << c.query;
    EXPECT_EQ(index["month"], c.month) << c.query;
  }
  // Without months=1 the reply is the index as it always was.
  const std::string plain = client_.Do("GET", Url("/api/asset-index")).body;
  for (const std::string query : {"months=0", "months=", "tz=60"}) {
    EXPECT_EQ(client_.Do("GET", Url("/api/asset-index?" + query)).body, plain) << query;
  }
  EXPECT_FALSE(ParseJSON(plain).contains("months"));
}

}  // namespace
}  // namespace kivo::testing
