// The history of an asset's file: new versions, listing, download, delete,
// restore, and what a failure part-way through leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

using Names = std::vector<std::string>;

class VersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.process().Log();
    auto r = PostFile(client_, Url("/api/assets"), "one.png", "first", "image/png");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = ParseJSON(r.body)["id"];
  }
  std::string Url(const std::string& path) { return server_.url() + path; }
  std::string Asset(const std::string& rest = "") { return Url("/api/assets/" + id_ + rest); }
  std::string File(const std::string& name) { return server_.ReadStored(name); }

  HttpReply NewVersion(const std::string& name, const std::string& data,
                       const std::string& type = "") {
    return PostFile(client_, Asset("/versions"), name, data, type);
  }
  nlohmann::json Get(const std::string& url) { return ParseJSON(client_.Do("GET", url).body); }
  std::vector<int> Numbers() {
    std::vector<int> out;
    for (const auto& v : Get(Asset("/versions"))) out.push_back(v["version"]);
    return out;
  }
  // The names of the stored files, with the asset id written as "ID".
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (auto name : server_.StoredFiles()) {
      if (name.starts_with(id_)) name = "ID" + name.substr(id_.size());
      out.push_back(name);
    }
    return out;
  }

  // A fault injected from outside into one new version: a catalogue
  // statement that fails (the rows of event on table), or a directory where
  // a file is to be renamed.
  struct Fault {
    std::string name;
    std::string table, event;  // "" for no catalogue fault
    std::string dir;           // directory to put in files/ ("ID" stands for the id)
    std::string upload;        // name of the new version's file
    std::string context;       // the 500 body's: the whole body is the fault's reply
                               // for a catalogue fault, its beginning for a rename
  };

  // Injects f, and checks that the new version fails with its reply while
  // the asset still describes its file (before) and no stray file is left;
  // then takes the fault away.
  void ExpectFailureChangesNothing(const Fault& f, const nlohmann::json& before) {
    std::string dir = server_.data_dir() + "/files/" + (f.dir.empty() ? "" : id_ + f.dir.substr(2));
    if (!f.table.empty()) {
      ASSERT_EQ(server_.InjectFault(f.table, f.event), "") << f.name;
    } else {
      std::filesystem::create_directories(dir + "/keep");  // not empty: rename cannot replace it
    }
    auto r = NewVersion(f.upload, "new content");
    EXPECT_EQ(r.status, 500) << f.name;
    if (!f.table.empty()) {
      EXPECT_EQ(r.body, server_.FaultReply(f.context)) << f.name;
    } else {
      EXPECT_TRUE(r.body.starts_with(f.context + ": ")) << f.name << ": " << r.body;
    }
    auto restore = client_.Do("POST", Asset("/versions/1/restore"));
    EXPECT_EQ(restore.status, 404) << f.name << ": " << restore.body;  // no record was kept

    EXPECT_EQ(Get(Asset()), before) << f.name;
    EXPECT_EQ(client_.Do("GET", Asset("/versions")).body, "[]\n") << f.name;
    EXPECT_EQ(client_.Do("GET", Asset("/file")).body, "first") << f.name;
    Names expected{"ID.png"};
    if (!f.dir.empty()) expected.push_back(f.dir);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected) << f.name;

    if (!f.table.empty()) {
      ASSERT_EQ(server_.ClearFault(), "");
    } else {
      std::filesystem::remove_all(dir);
    }
  }

  // After the faults, the next replacement works and takes the next free
  // number.
  void ExpectNextVersionWorks() {
    auto ok = NewVersion("b.png", "second");
    ASSERT_EQ(ok.status, 201) << ok.body;
    EXPECT_EQ(ParseJSON(ok.body)["version"], 2);
    EXPECT_EQ(Numbers(), (std::vector<int>{1}));
    EXPECT_EQ(File(id_ + "-v1.png"), "first");
  }

  // Declared before client_, so the server is built first and destroyed last, after the client is
  // gone.
  KivoServer server_;
  Client client_;
  std::string id_;
};

// Follows one asset through versions 1 "first", 2 "second", 3 "third", 4 (version 1 restored) and
// 5 "fifth", with version 2 deleted before the fifth is made.
TEST_F(VersionsTest, WorkedSequence) {
  EXPECT_EQ(client_.Do("GET", Asset("/versions")).body, "[]\n");

  auto up = NewVersion("two.png", "second", "image/x-two");
  ASSERT_EQ(up.status, 201) << up.body;
  auto a = ParseJSON(up.body);
  EXPECT_EQ(a["version"], 2);
  EXPECT_EQ(a["original_name"], "two.png");
  EXPECT_EQ(a["mime_type"], "image/x-two");
  EXPECT_EQ(a["size"], 6);
  EXPECT_EQ(a["project_ids"], nlohmann::json::array());  // read back
  auto v1 = Get(Asset("/versions"))[0];
  EXPECT_EQ(v1["version"], 1);
  // The replaced file moves to a name carrying its number, while the new content takes over the
  // plain name.
  EXPECT_EQ(v1["filename"], id_ + "-v1.png");
  EXPECT_EQ(v1["original_name"], "one.png");
  EXPECT_EQ(v1["mime_type"], "image/png");
  EXPECT_EQ(v1["size"], 5);
  EXPECT_EQ(File(id_ + ".png"), "second");
  EXPECT_EQ(File(id_ + "-v1.png"), "first");

  ASSERT_EQ(NewVersion("three.png", "third").status, 201);
  auto restored = client_.Do("POST", Asset("/versions/1/restore"));
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto r = ParseJSON(restored.body);
  // A restore adds a version instead of going back: version 3 joins the history and the old
  // content becomes version 4. Version 1 stays listed, so its file has to be copied, not moved.
  EXPECT_EQ(r["version"], 4);
  EXPECT_EQ(r["original_name"], "one.png");
  EXPECT_EQ(r["mime_type"], "image/png");
  EXPECT_EQ(r["size"], 5);
  EXPECT_EQ(Numbers(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(File(id_ + ".png"), "first");
  EXPECT_EQ(File(id_ + "-v3.png"), "third");
  // The first entry is version 3, which was uploaded without a type.
  EXPECT_EQ(Get(Asset("/versions"))[0]["mime_type"], "application/octet-stream");

  auto del = client_.Do("DELETE", Asset("/versions/2"));
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(del.body.empty());
  EXPECT_EQ(Numbers(), (std::vector<int>{3, 1}));
  // Deleting from the history leaves the current version alone, and the gap at 2 is not filled:
  // the next upload becomes 5 and pushes 4 into the list.
  EXPECT_EQ(Get(Asset())["version"], 4);
  ASSERT_EQ(NewVersion("five.png", "fifth").status, 201);
  EXPECT_EQ(Numbers(), (std::vector<int>{4, 3, 1}));
  EXPECT_EQ(Files(), (Names{"ID-v1.png", "ID-v3.png", "ID-v4.png", "ID.png"}));

  auto download = client_.Do("GET", Asset("/versions/3/file"));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, "third");
  // Version 3 is recorded as application/octet-stream, as checked above, so this header does not
  // come from the recorded type; it fits the .png name.
  EXPECT_EQ(download.Header("content-type"), "image/png");
  EXPECT_EQ(download.Header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(download.HasHeader("content-disposition"));
  auto range = client_.Do("GET", Asset("/versions/3/file"), "", {"Range: bytes=1-2"});
  EXPECT_EQ(range.status, 206);
  // Both ends of a byte range are inclusive and count from 0, so 1-2 of "third" is "hi".
  EXPECT_EQ(range.body, "hi");
}

TEST_F(VersionsTest, ExtensionChangeRenamesTheCurrentFile) {
  auto up = NewVersion("drawing.svg", "<svg/>");
  ASSERT_EQ(up.status, 201) << up.body;
  auto a = ParseJSON(up.body);
  EXPECT_EQ(a["filename"], id_ + ".svg");
  EXPECT_EQ(a["category"], "2d");
  EXPECT_EQ(a["mime_type"], "application/octet-stream");
  EXPECT_EQ(Files(), (Names{"ID-v1.png", "ID.svg"}));
  auto svg = client_.Do("GET", Asset("/file"));
  // An SVG can carry script; the sandbox policy stops it from running when the file is opened
  // directly in a browser.
  EXPECT_EQ(svg.Header("content-security-policy"), "sandbox");

  // Restoring the .png version renames it back.
  auto restored = client_.Do("POST", Asset("/versions/1/restore"));
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(ParseJSON(restored.body)["filename"], id_ + ".png");
  EXPECT_EQ(ParseJSON(restored.body)["category"], "image");
  // The replaced .svg keeps its own extension in the history, and no "ID.svg" is left beside the
  // restored .png.
  EXPECT_EQ(Files(), (Names{"ID-v1.png", "ID-v2.svg", "ID.png"}));
  EXPECT_EQ(File(id_ + ".png"), "first");
}

TEST_F(VersionsTest, RoutesAnswerAsTheTableSays) {
  const std::string missing = "/api/assets/00000000-0000-4000-8000-000000000000";
  ASSERT_EQ(NewVersion("b.png", "b").status, 201);
  struct Case {
    std::string method, path;
    long status;
    std::string reply;  // beginning of the body
  };
  const Case cases[] = {
      {"PUT", missing + "/versions", 404, "not found\n"},
      {"PUT", "/api/assets/" + id_ + "/versions", 405, "method not allowed\n"},
      {"GET", "/api/assets/" + id_ + "/versions/1", 405, "method not allowed\n"},
      {"GET", "/api/assets/" + id_ + "/versions/1/restore", 405, "method not allowed\n"},
      {"HEAD", "/api/assets/" + id_ + "/versions/1/file", 405, ""},
      {"POST", "/api/assets/" + id_ + "/versions/1/file", 405, "method not allowed\n"},
      {"DELETE", "/api/assets/" + id_ + "/versions/abc", 400, "invalid version\n"},
      {"GET", "/api/assets/" + id_ + "/versions/1.5/file", 400, "invalid version\n"},
      {"POST", "/api/assets/" + id_ + "/versions/+-1/restore", 400, "invalid version\n"},
      {"GET", "/api/assets/" + id_ + "/versions/%201/file", 400, "invalid version\n"},
      {"GET", "/api/assets/" + id_ + "/versions/99999999999999999999/file", 400,
       "invalid version\n"},
      {"GET", "/api/assets/" + id_ + "/versions/0/file", 404, "version not found\n"},
      {"DELETE", "/api/assets/" + id_ + "/versions/-1", 404, "version not found\n"},
      {"POST", "/api/assets/" + id_ + "/versions/7/restore", 404, "version not found\n"},
      {"GET", missing + "/versions/1/file", 404, "version not found\n"},
      {"DELETE", missing + "/versions/1", 404, "version not found\n"},
      {"POST", missing + "/versions/1/restore", 404, "not found\n"},
      {"GET", "/api/assets/" + id_ + "/versions/001/file", 200, "first"},
      {"GET", "/api/assets/" + id_ + "/versions/+1/file", 200, "first"},
  };
  for (const auto& c : cases) {
    auto r = client_.Do(c.method, Url(c.path));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " -> " << r.body;
    EXPECT_TRUE(r.body.starts_with(c.reply)) << c.method << " " << c.path << " -> " << r.body;
  }

  auto no_file = client_.Do("POST", Asset("/versions"),
                            MultipartBody({{"description", std::nullopt, "", "x"}}),
                            {FormContentType()});
  EXPECT_EQ(no_file.status, 400);
  EXPECT_TRUE(no_file.body.starts_with("missing file: ")) << no_file.body;
  auto not_form = client_.Do("POST", Asset("/versions"), "{}");
  EXPECT_EQ(not_form.status, 400);
  EXPECT_EQ(not_form.body, "parse form: request Content-Type isn't multipart/form-data\n");
  EXPECT_EQ(Numbers(), (std::vector<int>{1}));
  EXPECT_EQ(Files(), (Names{"ID-v1.png", "ID.png"}));

  // A copy already gone from the store: the record still goes, with 204.
  server_.RemoveStored(id_ + "-v1.png");
  auto gone = client_.Do("GET", Asset("/versions/1/file"));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
  EXPECT_EQ(client_.Do("DELETE", Asset("/versions/1")).status, 204);
  EXPECT_EQ(client_.Do("GET", Asset("/versions")).body, "[]\n");
}

TEST_F(VersionsTest, ConcurrentNewVersionsNeverShareANumber) {
  constexpr int kWriters = 8;
  std::atomic<int> created{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The loop variable is captured by value because it changes while the threads run; the rest is
    // captured by reference and outlives them thanks to the join below. Each thread has its own
    // Client.
    writers.emplace_back([&, i] {
      Client c;
      // Each writer sends 100000 copies of its own letter, 'a' to 'h', so no two uploads are
      // alike.
      auto r = PostFile(c, Asset("/versions"), "n" + std::to_string(i) + ".png",
                        std::string(100000, static_cast<char>('a' + i)));
      if (r.status == 201) ++created;
    });
  }
  // Joining comes before any check, so all the uploads have finished when the count and the
  // history are read.
  for (auto& t : writers) t.join();
  EXPECT_EQ(created.load(), kWriters);
  // Version 1 existed already, so eight uploads end at 9 and leave 8 down to 1 in the history.
  EXPECT_EQ(Get(Asset())["version"], kWriters + 1);
  std::vector<int> expected;
  for (int n = kWriters; n >= 1; --n) expected.push_back(n);
  EXPECT_EQ(Numbers(), expected);
  // Every copy holds the file that was current before it, all different.
  std::set<std::string> contents;
  for (const auto& v : Get(Asset("/versions"))) {
    std::string data = File(v["filename"]);
    EXPECT_EQ(static_cast<int64_t>(data.size()), v["size"].get<int64_t>()) << v;
    contents.insert(data);
  }
  // The eight copies are "first" and seven of the eight letters; the last letter is the current
  // file. A lost or doubled copy would make the set smaller.
  EXPECT_EQ(contents.size(), static_cast<size_t>(kWriters));
  // Eight copies and the current file make nine; a leftover upload file would raise the count.
  EXPECT_EQ(Files().size(), static_cast<size_t>(kWriters + 1));
}

// A catalogue statement that fails part way through a new version leaves
// the asset describing its file, no stray file, and the next number free.
TEST_F(VersionsTest, CatalogueFailuresPartWayLeaveAConsistentAsset) {
  const Fault faults[] = {
      {"record insert", "asset_versions", "INSERT", "", "b.png", "insert asset version"},
      {"asset update, same extension", "assets", "UPDATE", "", "b.png", "set asset current file"},
      {"asset update, new extension", "assets", "UPDATE", "", "b.jpg", "set asset current file"},
  };
  const auto before = Get(Asset());
  for (const auto& f : faults) ExpectFailureChangesNothing(f, before);
  ExpectNextVersionWorks();
}

// The same for a rename of a file that fails: a non-empty directory stands
// where the file is to go.
TEST_F(VersionsTest, RenameFailuresPartWayLeaveAConsistentAsset) {
  if (server_.on_s3()) {
    GTEST_SKIP() << "local store only: an object store has no directory to block a rename";
  }
  const Fault faults[] = {
      {"copy aside", "", "", "ID-v1.png", "b.png", "rename file"},
      {"new file into place", "", "", "ID.jpg", "b.jpg", "rename file"},
  };
  const auto before = Get(Asset());
  for (const auto& f : faults) ExpectFailureChangesNothing(f, before);
  ExpectNextVersionWorks();
}

TEST_F(VersionsTest, FailedRestoreLeavesAConsistentAsset) {
  ASSERT_EQ(NewVersion("b.jpg", "second").status, 201);
  auto before = Get(Asset());
  ASSERT_EQ(server_.InjectFault("assets", "UPDATE"), "");
  auto r = client_.Do("POST", Asset("/versions/1/restore"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, server_.FaultReply("set asset current file"));
  EXPECT_EQ(Get(Asset()), before);
  EXPECT_EQ(Numbers(), (std::vector<int>{1}));
  EXPECT_EQ(Files(), (Names{"ID-v1.png", "ID.jpg"}));
  EXPECT_EQ(File(id_ + ".jpg"), "second");

  // A restored copy that is gone fails before anything changes.
  ASSERT_EQ(server_.ClearFault(), "");
  const std::string copy = File(id_ + "-v1.png");
  server_.RemoveStored(id_ + "-v1.png");
  auto missing = client_.Do("POST", Asset("/versions/1/restore"));
  EXPECT_EQ(missing.status, 500);
  EXPECT_TRUE(missing.body.starts_with("open source file: ")) << missing.body;
  EXPECT_EQ(Numbers(), (std::vector<int>{1}));
  server_.WriteStored(id_ + "-v1.png", copy);

  auto ok = client_.Do("POST", Asset("/versions/1/restore"));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ParseJSON(ok.body)["version"], 3);
  EXPECT_EQ(Files(), (Names{"ID-v1.png", "ID-v2.jpg", "ID.png"}));
}

// The asset is looked up again once the body is in: a new version of an
// asset deleted while its body was on the way is a 404, and leaves nothing.
TEST_F(VersionsTest, NewVersionOfAnAssetDeletedMeanwhileIsNotFound) {
  const std::string body = MultipartBody({{"file", "b.png", "", "second"}});
  // Content-Length covers the whole body although only half is sent at first, which keeps the
  // server waiting for the rest.
  const std::string head = "POST /api/assets/" + id_ + "/versions HTTP/1.1\r\nHost: localhost\r\n" +
                           FormContentType() +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  RawConnection conn(server_.port());
  ASSERT_TRUE(conn.Send(head + body.substr(0, body.size() / 2)));
  // Time for the handler to find the asset and wait for the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The delete must come after the handler's first lookup. Any earlier, the reply would be the
  // same 404 and the second lookup would go untested.
  ASSERT_EQ(client_.Do("DELETE", Asset()).status, 204);
  ASSERT_TRUE(conn.Send(body.substr(body.size() / 2)));
  std::string reply = conn.ReadReply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 ")) << reply;
  // The blank line ends the headers, so this checks that the body is exactly "not found\n".
  EXPECT_TRUE(reply.ends_with("\r\n\r\nnot found\n")) << reply;
  EXPECT_EQ(Files(), Names{});
}

TEST_F(VersionsTest, OversizedNewVersionIsRefused) {
  // The declared length is 2^30 + 1 bytes but only a tiny form follows, so the refusal has to come
  // without the announced body ever arriving.
  const std::string head = "POST /api/assets/" + id_ + "/versions HTTP/1.1\r\nHost: localhost\r\n" +
                           FormContentType() + "\r\nContent-Length: 1073741825\r\n\r\n";
  std::string reply = RawExchange(server_.port(), head + MultipartBody({{"file", "a", "", "x"}}),
                                  10000);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
  EXPECT_NE(reply.find("parse form: request body too large\n"), std::string::npos) << reply;
  EXPECT_EQ(Files(), (Names{"ID.png"}));
}

}  // namespace
}  // namespace kivo::testing
