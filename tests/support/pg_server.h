// A PostgreSQL server for the tests of the catalogue on PostgreSQL:
// Debian's server binaries (/usr/lib/postgresql/<major>/bin, the highest
// major installed), a fresh cluster made by initdb in a temporary
// directory, and the server listening on a Unix socket in that directory
// only: no TCP port, so it meets nothing else on the machine, the system's
// own cluster included. Built for speed, not durability: no fsync, small
// buffers. One server serves a whole suite; a test that needs a clean
// slate takes a database of its own (CreateDatabase).
//
// Roles: kUser, the superuser, is trusted without a password; kPasswordUser
// must give kPassword (scram-sha-256), for the tests of authentication.
//
// PostgreSQL refuses to run as root, and the tests run as root on CI: then
// initdb and the server run as the user "nobody", who is given the
// directory.
//
// The server is this process's child. The destructor stops it at once
// (SIGQUIT, the immediate shutdown of pg_ctl stop -m immediate), waits for
// it and removes the directory; should this process die first (a crash, a
// sanitizer's halt) the server gets SIGKILL (PR_SET_PDEATHSIG), so no test
// leaves one running. That signal follows the thread that started the
// server, so start it from one that lives as long, as SetUpTestSuite's does.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/pg/pg.h"
#include "temp_dir.h"

namespace kivo::testing {

class PgServer {
 public:
  static constexpr const char* kUser = "kivo";
  static constexpr const char* kDatabase = "kivo_test";
  static constexpr const char* kPasswordUser = "kivo_password";
  // Holds what a URI must percent-encode, so that the tests of the URL's
  // parsing have something to parse.
  static constexpr const char* kPassword = "r1ght@pass/w:rd";

  // Makes the cluster, starts the server and waits until it accepts
  // connections, then creates kDatabase and kPasswordUser. A failure is a
  // test failure (ok() is false then), with the output of the program that
  // failed.
  PgServer() {
    const std::string bin = BinDir();
    if (bin.empty()) {
      ADD_FAILURE() << "no /usr/lib/postgresql/*/bin/postgres: make deps installs postgresql";
      return;
    }
    if (dir_.path().empty()) return;
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      if (pw == nullptr || ::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        ADD_FAILURE() << "cannot give " << dir_.path() << " to the user nobody";
        return;
      }
      run_as_ = pw->pw_uid;
      run_as_group_ = pw->pw_gid;
    }
    const std::string data = dir_.File("data");
    const std::string initdb_log = dir_.File("initdb.log");
    pid_t initdb = Spawn({bin + "/initdb", "-D", data, "-U", kUser, "-A", "trust", "-E", "UTF8",
                          "--locale=C", "--no-sync", "--no-instructions"},
                         initdb_log, false);
    if (Wait(initdb) != 0) {
      ADD_FAILURE() << "initdb failed:\n" << Read(initdb_log);
      return;
    }
    const std::string hba = dir_.Write("pg_hba.conf", "local all " + std::string(kPasswordUser) +
                                                          " scram-sha-256\n"
                                                          "local all all trust\n");
    std::vector<std::string> server = {bin + "/postgres", "-D", data, "-k", dir_.path(), "-c",
                                       "hba_file=" + hba};
    // No TCP; and nothing is kept safe from a crash, since nothing is kept.
    for (const char* setting :
         {"listen_addresses=", "fsync=off", "synchronous_commit=off", "full_page_writes=off",
          "shared_buffers=16MB", "max_connections=40", "huge_pages=off"}) {
      server.insert(server.end(), {"-c", setting});
    }
    pid_ = Spawn(std::move(server), LogPath(), true);
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start postgres: " << std::strerror(errno);
      return;
    }

    // Ready once it accepts a connection; a server that exits meanwhile
    // has failed.
    Result<db::pg::Connection> admin = Fail("not tried");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      admin = db::pg::Connection::Open(Url("postgres"));
      if (admin) break;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!admin) {
      ADD_FAILURE() << "postgres did not start (" << admin.error().message() << "):\n" << log();
      return;
    }
    // Statements that take no parameters: the names are this file's own.
    Status made = admin->ExecScript("CREATE ROLE " + std::string(kPasswordUser) +
                                    " LOGIN PASSWORD '" + kPassword + "'");
    if (made) made = admin->ExecScript("CREATE DATABASE " + std::string(kDatabase));
    if (!made) {
      ADD_FAILURE() << "setting up the server: " << made.error().message();
      return;
    }
    ok_ = true;
  }

  ~PgServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      Wait(pid_);
    }
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool ok() const { return ok_; }
  // The directory of the server's socket: the "host" of its URLs.
  const std::string& socket_dir() const { return dir_.path(); }
  // What the server has logged so far, for a test's failure message.
  std::string log() const { return Read(LogPath()); }

  // A URL of the database as kUser (trusted).
  std::string Url(std::string_view database = kDatabase) const {
    return "postgres://" + std::string(kUser) + "@/" + std::string(database) +
           "?host=" + socket_dir();
  }

  // Creates database name (letters, digits and '_') and gives its URL.
  // options, SQL of the caller's own (a template, a locale), follow the
  // name in CREATE DATABASE.
  Result<std::string> CreateDatabase(std::string_view name, std::string_view options = "") const {
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
        return Fail("create database: bad name");
      }
    }
    Result<db::pg::Connection> admin = db::pg::Connection::Open(Url("postgres"));
    if (!admin) return Fail(std::move(admin.error()));
    if (Status st = admin->ExecScript("CREATE DATABASE " + std::string(name) + " " +
                                      std::string(options));
        !st) {
      return Fail(std::move(st.error()));
    }
    return Url(name);
  }

 private:
  // The bin directory of the highest PostgreSQL major installed, or "".
  static std::string BinDir() {
    std::string best;
    int best_major = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string name = e.path().filename().string();
      const int major = std::atoi(name.c_str());
      if (major > best_major && ::access((e.path() / "bin/postgres").c_str(), X_OK) == 0) {
        best_major = major;
        best = (e.path() / "bin").string();
      }
    }
    return best;
  }

  std::string LogPath() const { return dir_.File("server.log"); }

  static std::string Read(const std::string& path) {
    std::stringstream ss;
    ss << std::ifstream(path).rdbuf();
    return ss.str();
  }

  static int Wait(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts argv (an absolute path) in the directory, as the server's user,
  // with its output appended to log. Between fork and exec only
  // async-signal-safe calls are made: everything is prepared before.
  pid_t Spawn(std::vector<std::string> argv, const std::string& log, bool die_with_us) const {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      _exit(126);
    }
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    if (run_as_ != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(run_as_group_) != 0 || ::setuid(run_as_) != 0)) {
      _exit(126);
    }
    // After setuid, which clears it; and the parent may have gone already.
    if (die_with_us && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
      _exit(126);
    }
    if (::chdir(dir_.path().c_str()) != 0) _exit(126);
    ::execv(args[0], args.data());
    _exit(127);
  }

  TempDir dir_;  // first, so that it goes last
  uid_t run_as_ = 0;
  gid_t run_as_group_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace kivo::testing
