// Links between assets, and the notes and distributions of an asset.
#include <gtest/gtest.h>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

// Checks links between assets, and an asset's notes and distributions, by sending HTTP requests to
// a running server. Each test runs on its own fixture, so it starts a server of its own and
// uploads the assets it needs. Tables of single requests, mostly refusals, go through the
// fixture's checker, while longer exchanges are written out because later requests use ids taken
// from earlier replies. Requests within a test share one catalogue, so their order matters.
class AssetRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.process().Log(); }
  std::string Url(const std::string& path) { return server_.url() + path; }
  // Every upload has the same one-byte content and differs only in name. A failed upload is
  // reported but does not stop the test, and a JSON object without an id gives an empty string.
  std::string NewAsset(const std::string& name) {
    auto r = PostFile(client_, Url("/api/assets"), name, "x");
    EXPECT_EQ(r.status, 201) << r.body;
    return ParseJSON(r.body).value("id", "");
  }

  struct Case {
    std::string method, path, body;
    long status;
    std::string reply;  // beginning of the body
  };
  // Runs the cases in order against the same server and carries on after a failure, so a write
  // made by one case is seen by those after it.
  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto r = client_.Do(c.method, Url(c.path), c.body);
      std::string what = c.method + " " + c.path + " " + c.body;
      EXPECT_EQ(r.status, c.status) << what << " -> " << r.body;
      // Only the beginning is compared: "invalid body: " leaves the rest of the message open, and
      // an empty reply matches any body, so such a case checks the status alone.
      EXPECT_TRUE(r.body.starts_with(c.reply)) << what << " -> " << r.body;
    }
  }

  // Declared before the client, so it is destroyed after it.
  KivoServer server_;
  Client client_;
};

// Keeps the order of the reply, so comparing the result also checks the order of the records. A
// null list gives an empty vector.
std::vector<std::string> Ids(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a["id"]);
  return out;
}

// A record is answered from the reply cache when read again; any write in
// the catalogue, also one made through another asset, makes the next read
// see it.
TEST_F(AssetRecordsTest, RepeatedReadsSeeEveryWrite) {
  const std::string a = NewAsset("a.txt"), b = NewAsset("b.txt");
  // Sends a new request at each call. It uses EXPECT because ASSERT returns without a value, which
  // a lambda returning JSON does not allow.
  auto read = [&] {
    auto r = client_.Do("GET", Url("/api/assets/" + a));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("content-type"), "application/json");
    return ParseJSON(r.body);
  };
  const auto first = read();
  EXPECT_EQ(read(), first);
  ASSERT_EQ(client_
                .Do("POST", Url("/api/assets/" + b + "/links"), R"({"target_id":")" + a + R"("})")
                .status,
            201);
  // The link was posted to b's path, yet a's record must show it: dropping only the cached reply
  // of the asset named in the path would fail here.
  EXPECT_EQ(read()["linked_asset_ids"], nlohmann::json({b}));
  ASSERT_EQ(client_.Do("PATCH", Url("/api/assets/" + a), R"({"description":"new"})").status, 200);
  EXPECT_EQ(read()["description"], "new");
  ASSERT_EQ(client_.Do("DELETE", Url("/api/assets/" + b)).status, 204);
  // With its last link gone the field is null, not an empty array.
  EXPECT_TRUE(read()["linked_asset_ids"].is_null());
  ASSERT_EQ(client_.Do("DELETE", Url("/api/assets/" + a)).status, 204);
  EXPECT_EQ(client_.Do("GET", Url("/api/assets/" + a)).status, 404);
}

TEST_F(AssetRecordsTest, LinksAreUndirected) {
  const std::string a = NewAsset("a.txt"), b = NewAsset("b.txt"), c = NewAsset("c.txt");
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  const std::string links = "/api/assets/" + a + "/links";
  // A missing asset is answered before the method or the body is looked at: PUT gives 404 rather
  // than 405, and "not json" gives 404 rather than 400. Removing a link that does not exist still
  // gives 204. No case creates a link, so the steps below start from none.
  Check({
      {"GET", links, "", 200, "[]\n"},
      {"GET", "/api/assets/" + missing + "/links", "", 404, "not found\n"},
      {"PUT", "/api/assets/" + missing + "/links", "", 404, "not found\n"},
      {"POST", "/api/assets/" + missing + "/links", "not json", 404, "not found\n"},
      {"PUT", links, "", 405, "method not allowed\n"},
      {"POST", links, "{}", 400, "target_id is required\n"},
      {"POST", links, "", 400, "invalid body: "},
      {"POST", links, R"({"target_id":")" + a + R"("})", 400, "cannot link an asset to itself\n"},
      {"POST", links, R"({"target_id":")" + missing + R"("})", 404, "target asset not found\n"},
      {"GET", links + "/" + b, "", 405, "method not allowed\n"},
      {"POST", links + "/" + b, "", 405, "method not allowed\n"},
      {"DELETE", links + "/" + missing, "", 204, ""},
  });

  // Posting the same link twice gives 201 both times and still a single entry.
  for (int i = 0; i < 2; ++i) {
    auto r = client_.Do("POST", Url(links), R"({"target_id":")" + b + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(Ids(ParseJSON(r.body)), std::vector<std::string>{b});
  }
  // The field name is accepted in capitals too.
  auto second = client_.Do("POST", Url(links), R"({"TARGET_ID":")" + c + R"("})");
  ASSERT_EQ(second.status, 201) << second.body;
  auto expected = std::vector<std::string>{b, c};
  // The server picks the ids, so either of b and c may sort first; the reply must list them in
  // ascending order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Ids(ParseJSON(second.body)), expected);

  auto from_b = ParseJSON(client_.Do("GET", Url("/api/assets/" + b + "/links")).body);
  ASSERT_EQ(from_b.size(), 1u);
  EXPECT_EQ(from_b[0]["id"], a);
  // The record of a, reached through b, carries all of a's links and not just the one to b.
  EXPECT_EQ(from_b[0]["linked_asset_ids"], nlohmann::json(expected));

  // Removed from the other side.
  EXPECT_EQ(client_.Do("DELETE", Url("/api/assets/" + b + "/links/" + a)).status, 204);
  EXPECT_EQ(Ids(ParseJSON(client_.Do("GET", Url(links)).body)), std::vector<std::string>{c});
  EXPECT_TRUE(
      ParseJSON(client_.Do("GET", Url("/api/assets/" + b)).body)["linked_asset_ids"].is_null());
}

TEST_F(AssetRecordsTest, NotesAndDistributions) {
  const std::string a = NewAsset("a.txt"), other = NewAsset("o.txt");
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  const std::string notes = "/api/assets/" + a + "/notes";
  const std::string dists = "/api/assets/" + a + "/distributions";
  // A null body counts as absent, while a number is a type error with another message. The PATCH
  // to note "x", which was never created, is refused for its malformed value.
  Check({
      {"GET", notes, "", 200, "[]\n"},
      {"GET", dists, "", 200, "[]\n"},
      {"GET", "/api/assets/" + missing + "/notes", "", 404, "not found\n"},
      {"PUT", "/api/assets/" + missing + "/notes", "", 404, "not found\n"},
      {"POST", "/api/assets/" + missing + "/notes", "not json", 404, "not found\n"},
      {"POST", "/api/assets/" + missing + "/distributions", "{}", 404, "not found\n"},
      {"PUT", notes, "", 405, "method not allowed\n"},
      {"PUT", dists, "", 405, "method not allowed\n"},
      {"POST", notes, "", 400, "invalid body: "},
      {"POST", notes, "{}", 400, "body is required\n"},
      {"POST", notes, R"({"body":""})", 400, "body is required\n"},
      {"POST", notes, R"({"body":null})", 400, "body is required\n"},
      {"POST", notes, R"({"body":7})", 400, "invalid body: "},
      {"POST", dists, R"({"label":"x"})", 400, "url is required\n"},
      {"POST", dists, "[", 400, "invalid body: "},
      {"GET", notes + "/x", "", 405, "method not allowed\n"},
      {"PATCH", notes + "/x", R"({"resolved":"yes"})", 400, "invalid body: "},
      {"GET", dists + "/x", "", 405, "method not allowed\n"},
      {"DELETE", dists + "/x", "", 204, ""},
  });

  // A single space is enough: only an empty body is refused, and the text is stored untrimmed.
  auto made = client_.Do("POST", Url(notes), R"({"body":" "})");
  ASSERT_EQ(made.status, 201) << made.body;
  auto note = ParseJSON(made.body);
  EXPECT_EQ(note["body"], " ");
  EXPECT_EQ(note["resolved"], false);
  EXPECT_EQ(note["asset_id"], a);
  EXPECT_EQ(note["created_at"], note["updated_at"]);
  const std::string one = notes + "/" + note["id"].get<std::string>();

  // PATCH answers with the asset's list of notes, not the one note. Comparing the whole record
  // shows that an empty change leaves updated_at alone too.
  auto unchanged = client_.Do("PATCH", Url(one), "{}");
  EXPECT_EQ(unchanged.status, 200);
  EXPECT_EQ(ParseJSON(unchanged.body), nlohmann::json::array({note}));

  // Waits for over a second so that updated_at differs even when times are kept in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto resolved = client_.Do("PATCH", Url(one), R"({"resolved":true})");
  ASSERT_EQ(resolved.status, 200);
  auto list = ParseJSON(resolved.body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["resolved"], true);
  EXPECT_EQ(list[0]["body"], " ");
  EXPECT_NE(list[0]["updated_at"], note["updated_at"]);

  // Through another asset's path nothing changes.
  EXPECT_EQ(client_
                .Do("PATCH",
                    Url("/api/assets/" + other + "/notes/" + note["id"].get<std::string>()),
                    R"({"body":"hijack"})")
                .body,
            "[]\n");
  EXPECT_EQ(
      client_.Do("DELETE", Url("/api/assets/" + other + "/notes/" + note["id"].get<std::string>()))
          .status,
      204);
  // The DELETE through the other asset answered 204 although it removed nothing, so only this
  // count shows that the note survived.
  EXPECT_EQ(ParseJSON(client_.Do("GET", Url(notes)).body).size(), 1u);
  EXPECT_EQ(client_.Do("DELETE", Url(one)).status, 204);
  EXPECT_EQ(client_.Do("GET", Url(notes)).body, "[]\n");

  auto dist = client_.Do("POST", Url(dists), R"({"url":"https://example.org/x"})");
  ASSERT_EQ(dist.status, 201) << dist.body;
  auto d = ParseJSON(dist.body);
  // The label may be left out and is then empty; the url may not.
  EXPECT_EQ(d["label"], "");
  EXPECT_EQ(d["url"], "https://example.org/x");
  EXPECT_EQ(ParseJSON(client_.Do("GET", Url(dists)).body), nlohmann::json::array({d}));
  EXPECT_EQ(client_.Do("DELETE", Url(dists + "/" + d["id"].get<std::string>())).status, 204);
  EXPECT_EQ(client_.Do("GET", Url(dists)).body, "[]\n");
}

}  // namespace
}  // namespace kivo::testing
