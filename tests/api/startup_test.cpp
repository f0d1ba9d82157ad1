// Start-up as a person meets it: settings from the environment, the data
// directory, the log lines, and the fatal path when the port is taken.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

// Group 1 is the listening address and group 2 the data directory as the server prints it. The
// version is part of the pattern, so it has to change together with the server's version.
const std::regex kStartLine(
    R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} KIVO v0\.2\.3 listening on (\S+) \(data dir: (.*)\)$)");

// A newline at the end of the text gives no extra empty line, but blank lines in between count, so
// the tests that compare line counts notice any stray output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts tables and indexes together, without SQLite's own sqlite_ entries such as automatic
// indexes. Opening read-only keeps the check from creating a missing database; a failed open or
// query gives -1.
int TableCount(const std::string& db_path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT count(*) FROM sqlite_master WHERE type IN ('table','index') "
                       "AND name NOT LIKE 'sqlite_%'",
                       -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths;
  // closing a null handle does nothing.
  sqlite3_close(db);
  return count;
}

TEST(Startup, DefaultsServeOnPort8790WithDataDirBesideIt) {
  TempDir dir;
  // The three values are the working directory, the data directory and the address. nullopt leaves
  // a setting out, so this test needs port 8790 to be free on the machine.
  KivoProcess kivo({dir.path(), std::nullopt, std::nullopt});
  ASSERT_TRUE(kivo.WaitReady("http://127.0.0.1:8790")) << kivo.Log();
  EXPECT_TRUE(fs::is_directory(dir.path() + "/data/files"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/data/thumbs"));
  // Nine tables, thirteen indexes, and the search index with its four tables.
  EXPECT_EQ(TableCount(dir.path() + "/data/kivo.db"), 27);
  auto lines = Lines(kivo.Log());
  ASSERT_EQ(lines.size(), 1u) << kivo.Log();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStartLine)) << lines[0];
  EXPECT_EQ(m[1], "127.0.0.1:8790");
  EXPECT_EQ(m[2], "./data");
}

TEST(Startup, EmptyDataDirActsAsUnsetAndDeepDirsAreMade) {
  TempDir dir;
  int port = FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  {
    // An empty string sets the variable to nothing, whereas nullopt leaves it out. The block ends
    // this process before the next one takes the same address.
    KivoProcess kivo({dir.path(), std::string(), addr});
    ASSERT_TRUE(kivo.WaitReady("http://" + addr)) << kivo.Log();
    EXPECT_TRUE(fs::exists(dir.path() + "/data/kivo.db"));
    EXPECT_NE(kivo.Log().find("(data dir: ./data)"), std::string::npos) << kivo.Log();
  }
  // The relative path is resolved against the server's working directory, and the missing parents
  // are created on the way.
  KivoProcess deep({dir.path(), std::string("nested/a/b"), addr});
  ASSERT_TRUE(deep.WaitReady("http://" + addr)) << deep.Log();
  EXPECT_TRUE(fs::exists(dir.path() + "/nested/a/b/kivo.db"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/nested/a/b/files"));
}

TEST(Startup, SecondStartKeepsTheData) {
  TempDir dir;
  std::string data = dir.path() + "/data";
  std::string addr = "127.0.0.1:" + std::to_string(FreePort());
  {
    // The inner block stops the first server, so the database and the port are free before the
    // test edits the data and starts the second one.
    KivoProcess first({dir.path(), data, addr});
    ASSERT_TRUE(first.WaitReady("http://" + addr)) << first.Log();
  }
  // Something of the user's in each place.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data + "/kivo.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO projects (id, name, description, created_at) "
                         "VALUES ('p1', 'kept', '', '2024-01-01T00:00:00Z')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the server starts again.
  std::ofstream(data + "/files/x.txt") << "keep me";

  KivoProcess second({dir.path(), data, addr});
  ASSERT_TRUE(second.WaitReady("http://" + addr)) << second.Log();
  // A file no asset names is kept, moved aside into lost+found.
  EXPECT_EQ(ReadFile(data + "/lost+found/x.txt"), "keep me");
  ASSERT_EQ(sqlite3_open((data + "/kivo.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM projects WHERE id = 'p1'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The text belongs to the statement and is gone after sqlite3_finalize, so it is compared first.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "kept");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(Startup, PortInUseLogsStartLineThenServerErrorAndExits1) {
  TempDir dir;
  // Hold a listening socket on the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  KivoProcess kivo({dir.path(), dir.path() + "/data", taken});
  // The socket stays open until the process has exited; if it were closed earlier, the server
  // could get the port and keep running.
  EXPECT_EQ(kivo.WaitExit(), 1);
  ::close(fd);
  auto lines = Lines(kivo.Log());
  ASSERT_EQ(lines.size(), 2u) << kivo.Log();
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
  // Only "in use" is required of the system's error text, so the wording around it may vary.
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} server: .*in use.*)")))
      << lines[1];
}

TEST(Startup, FailuresBeforeServingAreFatal) {
  TempDir dir;
  std::ofstream(dir.path() + "/plainfile") << "x";
  // The address is a usable one, so the data directory is the only cause of failure.
  std::string addr = "127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::string data_dir;
    std::string prefix;
  };
  // A data directory that is a file; a data directory whose files/ is a file.
  fs::create_directories(dir.path() + "/blocked");
  std::ofstream(dir.path() + "/blocked/files") << "x";
  // The first two fail on the data directory itself. In the third that directory already exists,
  // so start-up gets one step further and fails when it needs files/ inside it.
  const Case cases[] = {
      {dir.path() + "/plainfile", "create data dir: "},
      {dir.path() + "/plainfile/sub", "create data dir: "},
      {dir.path() + "/blocked", "init storage: create dir "},
  };
  for (const auto& c : cases) {
    KivoProcess kivo({dir.path(), c.data_dir, addr});
    EXPECT_EQ(kivo.WaitExit(), 1) << c.data_dir;
    auto lines = Lines(kivo.Log());
    // There is a single line because these failures come before the start line, unlike a port that
    // is taken.
    ASSERT_EQ(lines.size(), 1u) << kivo.Log();
    // The date (10), a space, the time (8) and another space make 20 characters, so the message
    // begins at index 20.
    EXPECT_EQ(lines[0].substr(20, c.prefix.size()), c.prefix) << lines[0];
  }
}

TEST(Startup, BadAddressIsFatal) {
  TempDir dir;
  KivoProcess kivo({dir.path(), dir.path() + "/data", std::string("no-port-here")});
  EXPECT_EQ(kivo.WaitExit(), 1);
  auto lines = Lines(kivo.Log());
  // Two lines are expected, as with a port in use, so a bad address is not caught before the first
  // line is logged.
  ASSERT_EQ(lines.size(), 2u) << kivo.Log();
  EXPECT_NE(lines[1].find(" server: "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace kivo::testing
