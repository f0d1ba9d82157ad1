// The route table's methods: a method a route does not list is refused
// before its body is acted on, whatever that body holds.
#include <gtest/gtest.h>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// Sends requests whose method does not fit the route but whose body would suit it, then reads the
// data back to show that nothing changed. The server is a plain member here, so each test starts
// with an empty library and its own process. The test first creates two assets and a project,
// records their state through Get, runs its table of refusals and compares the same reads again.
class MethodsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.process().Log(); }
  std::string Url(const std::string& path) { return server_.url() + path; }
  // Uses EXPECT because ASSERT macros need a function returning void; after a failure the caller
  // still gets the body.
  std::string Get(const std::string& path) {
    auto r = client_.Do("GET", Url(path));
    EXPECT_EQ(r.status, 200) << path << " -> " << r.body;
    return r.body;
  }

  KivoServer server_;
  Client client_;
};

// Each body would be served by the route's own method; under another
// method, or the right one in lower case, it changes nothing.
TEST_F(MethodsTest, WrongMethodWithAServableBodyChangesNothing) {
  auto made = PostFile(client_, Url("/api/assets"), "a.txt", "x");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = ParseJSON(made.body)["id"];
  // A second asset gives the link rows a target that exists, so the method is the only thing wrong
  // with them.
  auto other = PostFile(client_, Url("/api/assets"), "b.txt", "y");
  ASSERT_EQ(other.status, 201) << other.body;
  const std::string b = ParseJSON(other.body)["id"];
  auto project = client_.Do("POST", Url("/api/projects"), R"({"name":"p"})");
  ASSERT_EQ(project.status, 201) << project.body;
  const std::string pid = ParseJSON(project.body)["id"];
  const std::string asset = "/api/assets/" + id;
  // Has the form of a real id but belongs to no asset.
  const std::string missing = "/api/assets/00000000-0000-4000-8000-000000000000";
  const std::string before_asset = Get(asset), before_projects = Get("/api/projects");

  struct Case {
    std::string method, path, body;
    long status;
  };
  // The row with the missing asset expects 404, so on the notes route the asset is looked up
  // before the method is refused. The lower-case rows reach the server as written, because the
  // client passes the method through unchanged.
  const Case cases[] = {
      {"PUT", asset, R"({"description":"changed"})", 405},
      {"patch", asset, R"({"description":"changed"})", 405},
      {"POST", asset + "/notes/x", R"({"body":"n"})", 405},
      {"PUT", asset + "/notes", R"({"body":"n"})", 405},
      {"PUT", missing + "/notes", R"({"body":"n"})", 404},
      {"PUT", asset + "/distributions", R"({"url":"u"})", 405},
      {"PATCH", asset + "/links", R"({"target_id":")" + b + R"("})", 405},
      {"GET", asset + "/links/" + b, "", 405},
      {"post", "/api/projects", R"({"name":"q"})", 405},
      {"PUT", "/api/projects/" + pid, R"({"name":"q"})", 405},
      {"GET", asset + "/reload", "{}", 405},
      {"DELETE", asset + "/versions", "", 405},
      {"DELETE", "/api/tags", "", 405},
  };
  for (const auto& c : cases) {
    auto r = client_.Do(c.method, Url(c.path), c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " -> " << r.body;
    EXPECT_EQ(r.body, c.status == 405 ? "method not allowed\n" : "not found\n") << c.method;
  }
  // Whole bodies are compared, so a change to any field they show would be noticed.
  EXPECT_EQ(Get(asset), before_asset);
  EXPECT_EQ(Get("/api/projects"), before_projects);
  // A note, distribution or link made by a refused request would show up in these lists.
  EXPECT_EQ(Get(asset + "/notes"), "[]\n");
  EXPECT_EQ(Get(asset + "/distributions"), "[]\n");
  EXPECT_EQ(Get(asset + "/links"), "[]\n");
  // Empty because the asset was uploaded once: its current file is not listed as a version.
  EXPECT_EQ(Get(asset + "/versions"), "[]\n");
}

}  // namespace
}  // namespace kivo::testing
