// Projects and the tag vocabulary over HTTP.
#include <gtest/gtest.h>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// Drives a running KIVO server over HTTP and compares status codes, headers and bodies, often byte
// for byte. gtest builds a new fixture object for each test, so server_ starts with an empty
// catalogue and whole lists or count maps can be compared exactly. SetUp has to find the server
// ready before the first request; if it does not, the test body is skipped and the server's log is
// printed. Tests create records with POST, take the ids from the replies and build later paths
// from them through Url.
class ProjectsTest : public ::testing::Test {
 protected:
  // A fresh server per test: these tests count what the catalogue holds.
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.process().Log(); }
  std::string Url(const std::string& path) { return server_.url() + path; }

  KivoServer server_;
  Client client_;
};

TEST_F(ProjectsTest, EmptyCatalogueListsNull) {
  // The raw body is compared because the exact form matters: an empty list is the JSON value null,
  // not [], and the newline after it belongs to the reply.
  for (std::string path : {"/api/projects", "/api/tags"}) {
    auto r = client_.Do("GET", Url(path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "null\n") << path;
    EXPECT_EQ(r.Header("content-type"), "application/json") << path;
  }
}

TEST_F(ProjectsTest, CreateAnswersTheRecordInFieldOrder) {
  // The key is sent as "Name" but must still fill the name, so keys are matched without regard to
  // case. The angle brackets are there for the escaping check below.
  auto r = client_.Do("POST", Url("/api/projects"), R"({"Name":"<b>"})");
  ASSERT_EQ(r.status, 201) << r.body;
  // This looks at the raw text, since parsing turns the escapes back into < and > and would hide
  // whether they were sent.
  EXPECT_NE(r.body.find("\\u003cb\\u003e"), std::string::npos) << r.body;
  // ordered_json keeps the keys in the order of the document; plain nlohmann::json sorts them, and
  // the field order could not be tested.
  auto j = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "created_at"}));
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(j["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(j["name"], "<b>");
  EXPECT_EQ(j["description"], "");
  EXPECT_TRUE(j["created_at"].get<std::string>().ends_with("Z"));

  auto list = ParseJSON(client_.Do("GET", Url("/api/projects")).body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], j["id"]);
}

TEST_F(ProjectsTest, RequestsAnswerAsTheTableSays) {
  auto made = ParseJSON(client_.Do("POST", Url("/api/projects"), R"({"name":"alpha"})").body);
  ASSERT_TRUE(made.is_object());
  const std::string alpha = "/api/projects/" + made["id"].get<std::string>();
  const std::string missing = "/api/projects/00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string method, path, body;
    long status;
    std::string reply;  // whole body, or its beginning when prefix
    bool prefix = false;
  };
  // The cases run from top to bottom on one server and depend on each other. The second "alpha"
  // fails because the name was taken above, the rename to " " fails because an earlier row created
  // that project, and the second DELETE finds nothing. A body that is not JSON gives 400 even for
  // the missing id, so that check comes before the 404.
  const Case cases[] = {
      {"POST", "/api/projects", "{}", 400, "name is required\n"},
      {"POST", "/api/projects", "", 400, "invalid body: ", true},
      {"POST", "/api/projects", R"({"name":5})", 400, "invalid body: ", true},
      {"POST", "/api/projects", R"({"name":"alpha"})", 500, "insert project: ", true},
      {"POST", "/api/projects", R"({"name":" "})", 201, "{", true},
      {"PUT", "/api/projects", "", 405, "method not allowed\n"},
      {"PATCH", alpha, R"({"name":""})", 400, "name is required\n"},
      {"PATCH", missing, R"({"name":"x"})", 404, "not found\n"},
      {"PATCH", missing, "not json", 400, "invalid body: ", true},
      {"PATCH", alpha, R"({"name":"alpha"})", 204, ""},
      {"PATCH", alpha, R"({"name":" "})", 500, "rename project: ", true},
      {"PATCH", alpha, R"({"name":"beta","description":"ignored"})", 204, ""},
      {"GET", alpha, "", 405, "method not allowed\n"},
      {"PUT", alpha, "", 405, "method not allowed\n"},
      {"DELETE", alpha, "", 204, ""},
      {"DELETE", alpha, "", 404, "not found\n"},
      {"POST", "/api/tags", "", 405, "method not allowed\n"},
  };
  for (const auto& c : cases) {
    auto r = client_.Do(c.method, Url(c.path), c.body);
    std::string what = c.method + " " + c.path + " " + c.body;
    EXPECT_EQ(r.status, c.status) << what << " -> " << r.body;
    if (c.prefix) {
      EXPECT_TRUE(r.body.starts_with(c.reply)) << what << " -> " << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply) << what;
    }
  }
  // The one-space project stays; beta was renamed, then deleted.
  auto list = ParseJSON(client_.Do("GET", Url("/api/projects")).body);
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["name"], " ");
}

TEST_F(ProjectsTest, CountsGiveEveryProjectItsMembers) {
  EXPECT_EQ(client_.Do("GET", Url("/api/project-counts")).body, "{}\n");
  // The name is pasted into the JSON unescaped, so it must not contain quotes or backslashes. A
  // reply object without an id gives "", which the comparison of counts below would show.
  auto make = [&](const std::string& name) {
    auto r = client_.Do("POST", Url("/api/projects"), R"({"name":")" + name + R"("})");
    return ParseJSON(r.body).value("id", "");
  };
  const std::string both = make("both"), one = make("one"), none = make("none");
  std::vector<std::string> assets;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    auto r = PostFile(client_, Url("/api/assets"), name, "x");
    ASSERT_EQ(r.status, 201) << r.body;
    assets.push_back(ParseJSON(r.body).value("id", ""));
  }
  // projects is the inside of a JSON array: ids already in quotes, with commas between them.
  auto join = [&](const std::string& id, const std::string& projects) {
    auto r = client_.Do("PATCH", Url("/api/assets/" + id), R"({"project_ids":[)" + projects + "]}");
    EXPECT_EQ(r.status, 200) << r.body;
  };
  // The first asset joins both projects, the second only one of them, and the third none. That
  // gives the counts 2, 1 and 0 expected below.
  join(assets[0], '"' + both + "\",\"" + one + '"');
  join(assets[1], '"' + both + '"');

  auto r = client_.Do("GET", Url("/api/project-counts"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/json");
  // The comparison ignores key order. A project without assets must be present with 0, not left
  // out.
  EXPECT_EQ(ParseJSON(r.body), nlohmann::json({{both, 2}, {one, 1}, {none, 0}})) << r.body;

  // A deleted asset leaves the counts, and a deleted project with it.
  EXPECT_EQ(client_.Do("DELETE", Url("/api/assets/" + assets[0])).status, 204);
  EXPECT_EQ(client_.Do("DELETE", Url("/api/projects/" + none)).status, 204);
  // Losing the first asset takes "both" from 2 to 1 and "one" from 1 to 0, where it stays listed.
  EXPECT_EQ(ParseJSON(client_.Do("GET", Url("/api/project-counts")).body),
            nlohmann::json({{both, 1}, {one, 0}}));
  EXPECT_EQ(client_.Do("POST", Url("/api/project-counts")).status, 405);
}

TEST_F(ProjectsTest, TagsStayInTheVocabularyWhenUnused) {
  auto up = PostFile(client_, Url("/api/assets"), "a.txt", "x");
  ASSERT_EQ(up.status, 201) << up.body;
  const std::string asset = "/api/assets/" + ParseJSON(up.body)["id"].get<std::string>();
  // The tags are sent out of order and one has capitals and a space, so the reply shows both the
  // normalising to "zeta-one" and the sorting.
  auto set = client_.Do("PATCH", Url(asset), R"({"tags":["Zeta One","alpha"]})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(ParseJSON(set.body)["tags"], nlohmann::json({"alpha", "zeta-one"}));
  ASSERT_EQ(client_.Do("PATCH", Url(asset), R"({"tags":[]})").status, 200);
  auto tags = client_.Do("GET", Url("/api/tags"));
  EXPECT_EQ(tags.status, 200);
  EXPECT_EQ(tags.body, "[\"alpha\",\"zeta-one\"]\n");
}

}  // namespace
}  // namespace kivo::testing
