// The route table's methods and body limits: a method a route does not list
// is refused before its body is acted on, whatever that body holds, and a
// body over its route's limit is refused alike on every route.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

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

// Every route that takes a body declares its limit in the route table; a
// body over it gets the route's refusal and the connection closed, the same
// way on every route, whether its Content-Length says so up front or a
// chunked body runs over, and nothing changes.
TEST_F(MethodsTest, BodyOverItsRoutesLimitIsRefusedAlike) {
  auto made = PostFile(client_, Url("/api/assets"), "a.txt", "x");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string asset = "/api/assets/" + std::string(ParseJSON(made.body)["id"]);
  auto project = client_.Do("POST", Url("/api/projects"), R"({"name":"p"})");
  ASSERT_EQ(project.status, 201) << project.body;
  const std::string projects = "/api/projects/" + std::string(ParseJSON(project.body)["id"]);
  const std::string before_asset = Get(asset), before_projects = Get("/api/projects");

  constexpr uint64_t kUpload = uint64_t{1} << 30, kJson = uint64_t{16} << 20;
  const std::string upload = "parse form: request body too large";
  const std::string json = "invalid body: request body too large";
  struct Case {
    std::string method, path;
    uint64_t limit;
    std::string status, message;
  };
  const Case cases[] = {
      {"POST", "/api/assets", kUpload, "400", upload},
      {"POST", asset + "/versions", kUpload, "400", upload},
      {"PUT", asset + "/thumbnail?v=1", uint64_t{2} << 20, "413", "thumbnail larger than 2 MiB"},
      {"PATCH", asset, kJson, "400", json},
      {"POST", asset + "/links", kJson, "400", json},
      {"POST", asset + "/notes", kJson, "400", json},
      {"PATCH", asset + "/notes/x", kJson, "400", json},
      {"POST", asset + "/distributions", kJson, "400", json},
      {"POST", "/api/projects", kJson, "400", json},
      {"PATCH", projects, kJson, "400", json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::string head = c.method + " " + c.path + " HTTP/1.1\r\nHost: localhost\r\n";
    std::string reply = RawExchange(
        server_.port(), head + "Content-Length: " + std::to_string(c.limit + 1) + "\r\n\r\n{}");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + " ")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.message + "\n")) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  }
  // What a route answers before it reads the body still comes first.
  std::string missing = RawExchange(server_.port(),
                                    "POST /api/assets/missing/notes HTTP/1.1\r\nHost: localhost\r\n"
                                    "Content-Length: " +
                                        std::to_string(kJson + 1) + "\r\n\r\n" +
                                        std::string(kJson + 1, ' '));
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 ")) << missing.substr(0, 200);
  // A chunked body is refused once it runs over, its handler's own answer
  // set aside.
  const std::string over((size_t{2} << 20) + 1, 'x');
  std::ostringstream chunk;
  chunk << std::hex << over.size();
  std::string reply = RawExchange(server_.port(),
                                  "PUT " + asset +
                                      "/thumbnail?v=1 HTTP/1.1\r\nHost: localhost\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n" +
                                      chunk.str() + "\r\n" + over + "\r\n0\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply.substr(0, 200);
  EXPECT_TRUE(reply.ends_with("\r\n\r\nthumbnail larger than 2 MiB\n")) << reply.substr(0, 200);

  EXPECT_EQ(Get(asset), before_asset);
  EXPECT_EQ(Get("/api/projects"), before_projects);
  EXPECT_EQ(client_.Do("GET", Url(asset + "/thumbnail?v=1")).status, 404);  // a text file's
}

}  // namespace
}  // namespace kivo::testing
