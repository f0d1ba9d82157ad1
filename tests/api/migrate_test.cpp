// "kivo migrate": a library served from its data directory, moved into an
// object store and a PostgreSQL catalogue, checked, moved again after
// damage, then served from there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kivo_process.h"
#include "pg_server.h"
#include "s3_server.h"

using namespace kivo::testing;

namespace {

constexpr const char* kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
    "<rect width=\"40\" height=\"30\" fill=\"red\"/></svg>";

// Sets the variables the object store is reached by for as long as it
// lives, in this process and so in every kivo it starts.
class StoreVariables {
 public:
  StoreVariables(const S3Server& server, const std::string& url) {
    Set("KIVO_STORE_URL", url);
    Set("KIVO_S3_ENDPOINT", "http://127.0.0.1:" + std::to_string(server.port()));
    Set("AWS_ACCESS_KEY_ID", S3Server::kAccessKeyId);
    Set("AWS_SECRET_ACCESS_KEY", S3Server::kSecret);
  }
  ~StoreVariables() {
    for (const auto& name : names_) ::unsetenv(name.c_str());
  }
  // Leaves KIVO_STORE_URL unset: kivo then serves from its data directory.
  void ForgetUrl() { ::unsetenv("KIVO_STORE_URL"); }

 private:
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }
  std::vector<std::string> names_;
};

// Runs "kivo migrate <args>" on data_dir; gives its exit status and output.
std::pair<int, std::string> RunMigrate(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string log = dir.path() + "/migrate.log";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("KIVO_DATA_DIR", (dir.path() + "/data").c_str(), 1);
    std::vector<std::string> argv_text = {KIVO_BINARY, "migrate"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KIVO_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(log)};
}

// A kivo on dir's data directory, with the environment as it stands.
struct Served {
  explicit Served(const TempDir& dir)
      : port(FreePort()),
        url("http://127.0.0.1:" + std::to_string(port)),
        process(KivoProcess::Options{dir.path(), dir.path() + "/data",
                                     "127.0.0.1:" + std::to_string(port)}) {
    ready = process.WaitReady(url);
  }
  int port;
  std::string url;
  KivoProcess process;
  bool ready = false;
};

std::string IdOf(const HttpReply& reply) {
  return ParseJSON(reply.body).value("id", "");
}

}  // namespace

TEST(Migrate, MovesEveryFileCheckedAndAgainOnlyWhatIsMissingOrDamaged) {
  S3Server s3;
  ASSERT_TRUE(s3.ok());
  TempDir dir;
  Client client;
  std::string drawing, notes;
  {
    Served local(dir);
    ASSERT_TRUE(local.ready) << local.process.Log();
    drawing = IdOf(PostFile(client, local.url + "/api/assets", "plan.svg", kSvg, "image/svg+xml"));
    notes = IdOf(PostFile(client, local.url + "/api/assets", "notes.txt", "hello", "text/plain"));
    ASSERT_EQ(PostFile(client, local.url + "/api/assets/" + notes + "/versions", "notes.txt",
                       "hello again", "text/plain")
                  .status,
              201);
    ASSERT_EQ(client.Do("GET", local.url + "/api/assets/" + drawing + "/thumbnail").status, 200);
  }

  StoreVariables vars(s3, "s3://kivo-test/lib/");
  auto [first, first_log] = RunMigrate(dir, {"--to-store", "s3://kivo-test/lib/"});
  ASSERT_EQ(first, 0) << first_log;
  // The drawing, the notes and their first version, and the drawing's thumbnail.
  EXPECT_NE(first_log.find("moved 4 files"), std::string::npos) << first_log;
  EXPECT_NE(first_log.find("0 already there, 0 missing"), std::string::npos) << first_log;

  auto [again, again_log] = RunMigrate(dir, {"--to-store", "s3://kivo-test/lib/"});
  ASSERT_EQ(again, 0) << again_log;
  EXPECT_NE(again_log.find("moved 0 files (0 bytes), 4 already there"), std::string::npos)
      << again_log;

  // Damage one object and lose another: only those two are written again.
  kivo::s3::Client bucket(s3.Settings("lib/"));
  kivo::BytesReader damaged("hellx again");
  ASSERT_TRUE(bucket.Put("files/" + notes + ".txt", damaged));
  ASSERT_TRUE(bucket.Delete("files/" + notes + "-v1.txt"));
  auto [mended, mended_log] = RunMigrate(dir, {"--to-store", "s3://kivo-test/lib/"});
  ASSERT_EQ(mended, 0) << mended_log;
  EXPECT_NE(mended_log.find("moved 2 files (16 bytes), 2 already there"), std::string::npos)
      << mended_log;

  // Served from the object store, the library is what it was.
  Served remote(dir);
  ASSERT_TRUE(remote.ready) << remote.process.Log();
  EXPECT_EQ(client.Do("GET", remote.url + "/api/assets/" + notes + "/file").body, "hello again");
  EXPECT_EQ(client.Do("GET", remote.url + "/api/assets/" + notes + "/versions/1/file").body,
            "hello");
  EXPECT_EQ(client.Do("GET", remote.url + "/api/assets/" + drawing + "/file").body, kSvg);
  EXPECT_TRUE(bucket.Head("thumbs/" + drawing + "-v1.jpg").has_value());

  // Beside serving, the sweep of the object store finds every object named.
  const std::string swept = "object store sweep: nothing to do";
  for (int i = 0; i < 500 && remote.process.Log().find(swept) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(remote.process.Log().find(swept), std::string::npos) << remote.process.Log();
}

// Every reply of the library served from PostgreSQL is the reply it gave
// from its SQLite file, byte for byte.
TEST(Migrate, CatalogueMovesToPostgresWithEveryRecordAsItWas) {
  PgServer pg;
  ASSERT_TRUE(pg.ok()) << pg.log();
  auto url = pg.CreateDatabase("moved");
  ASSERT_TRUE(url.has_value()) << url.error().message();
  TempDir dir;
  Client client;
  std::vector<std::string> paths = {"/api/assets", "/api/asset-index?months=1&tz=60", "/api/tags",
                                    "/api/projects", "/api/project-counts"};
  std::vector<std::string> before;
  {
    Served local(dir);
    ASSERT_TRUE(local.ready) << local.process.Log();
    const std::string a = IdOf(PostFile(client, local.url + "/api/assets", "plan.svg", kSvg));
    const std::string b = IdOf(PostFile(client, local.url + "/api/assets", "n.txt", "hello"));
    ASSERT_EQ(PostFile(client, local.url + "/api/assets/" + b + "/versions", "n.md", "v2").status,
              201);
    const std::string project =
        ParseJSON(client.Do("POST", local.url + "/api/projects", R"({"name":"Zeta"})").body)
            .value("id", "");
    ASSERT_EQ(
        client
            .Do("PATCH", local.url + "/api/assets/" + a,
                R"({"tags":["Red Boat","sea"],"liked":-1,"license":"CC-BY","project_ids":[")" +
                    project + R"("]})")
            .status,
        200);
    ASSERT_EQ(client
                  .Do("POST", local.url + "/api/assets/" + a + "/links",
                      R"({"target_id":")" + b + R"("})")
                  .status,
              201);
    ASSERT_EQ(
        client.Do("POST", local.url + "/api/assets/" + a + "/notes", R"({"body":"check"})").status,
        201);
    ASSERT_EQ(client
                  .Do("POST", local.url + "/api/assets/" + b + "/distributions",
                      R"({"url":"https://example.com/n","label":"shop"})")
                  .status,
              201);
    for (const std::string& id : {a, b}) {
      for (const char* part : {"", "/notes", "/distributions", "/versions", "/links"}) {
        paths.push_back("/api/assets/" + id + part);
      }
    }
    for (const auto& path : paths) before.push_back(client.Do("GET", local.url + path).body);
  }

  auto [first, first_log] = RunMigrate(dir, {"--to-database", *url});
  ASSERT_EQ(first, 0) << first_log;
  EXPECT_NE(first_log.find("copied assets 2, tags 2, asset_tags 2, projects 1"), std::string::npos)
      << first_log;
  auto [again, again_log] = RunMigrate(dir, {"--to-database", *url});
  ASSERT_EQ(again, 0) << again_log;

  ::setenv("KIVO_DATABASE_URL", url->c_str(), 1);
  Served remote(dir);
  ::unsetenv("KIVO_DATABASE_URL");
  ASSERT_TRUE(remote.ready) << remote.process.Log();
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(client.Do("GET", remote.url + paths[i]).body, before[i]) << paths[i];
  }
  remote.process.Kill();

  // A target that holds other rows fails the check, naming the table.
  auto conn = kivo::db::pg::Connection::Open(*url);
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->Exec("UPDATE assets SET liked = 1"));
  auto [damaged, damaged_log] = RunMigrate(dir, {"--to-database", *url});
  EXPECT_EQ(damaged, 1) << damaged_log;
  EXPECT_NE(damaged_log.find("verify assets: rows differ"), std::string::npos) << damaged_log;
}

TEST(Migrate, WrongCommandLinesAreRefused) {
  TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--to-store"},
                                               {"--to-store", "http://x/"},
                                               {"--bogus"},
                                               {"--to-store", "s3://b", "--to-store", "s3://c"}}) {
    auto [status, log] = RunMigrate(dir, args);
    EXPECT_EQ(status, 2) << log;
  }
}
