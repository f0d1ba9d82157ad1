// Refusals that keep the library as it was: file names the file system
// could not hold, and deletes on a files directory that permits no removal.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include "kivo_process.h"

namespace kivo::testing {
namespace {

TEST(FileNames, ExtensionThatWouldNotFitIsRefusedBeforeAnythingIsWritten) {
  KivoServer server;
  ASSERT_TRUE(server.ready()) << server.process().Log();
  Client client;
  // The limit counts the dot: "." and 127 x's make an extension of 128 bytes, which is accepted,
  // while one more x makes 129, which is refused.
  const std::string longest = "a." + std::string(127, 'x');  // extension of 128 bytes
  const std::string too_long = "a." + std::string(128, 'x');
  const std::string refusal = "file name extension too long (at most 128 bytes)\n";

  auto ok = PostFile(client, server.url() + "/api/assets", longest, "data");
  ASSERT_EQ(ok.status, 201) << ok.body;
  const std::string id = ParseJSON(ok.body)["id"];
  // Taken after one accepted upload, so a refusal that left a stray file or removed the good one
  // would show as a difference below.
  const auto before = server.StoredFiles();

  struct Case {
    std::string url, name;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/api/assets", too_long, 400, refusal},
      {"/api/assets", "b." + std::string(300, 'y'), 400, refusal},
      {"/api/assets/" + id + "/versions", too_long, 400, refusal},
  };
  for (const auto& c : cases) {
    Client fresh;  // the refusal closes the connection
    auto r = PostFile(fresh, server.url() + c.url, c.name, std::string(100000, 'z'));
    EXPECT_EQ(r.status, c.status) << c.url << " " << c.name.size();
    EXPECT_EQ(r.body, c.body) << c.url << " " << c.name.size();
    EXPECT_EQ(server.StoredFiles(), before) << c.url << " " << c.name.size();
  }
  auto version = PostFile(client, server.url() + "/api/assets/" + id + "/versions", longest, "v2");
  EXPECT_EQ(version.status, 201) << version.body;
  // Still one asset: the accepted upload of "v2" went to the existing asset, and the refused
  // uploads created none.
  EXPECT_EQ(ParseJSON(client.Do("GET", server.url() + "/api/assets").body).size(), 1u);
}

// The kivo binary run as a user whom file permissions bind (tests here may
// run as root, whom they do not): "nobody" when run as root, else the
// current user.
class UnprivilegedKivo {
 public:
  // A setup step that fails records its reason in skip_ instead of failing the test, so callers
  // must look at skip() before they use url().
  UnprivilegedKivo() {
    ::chmod(dir_.path().c_str(), 0755);
    data_ = dir_.path() + "/data";
    ::mkdir(data_.c_str(), 0755);
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) {
        skip_ = "no user \"nobody\" to run the server as";
        return;
      }
      // Copied out at once, because getpwnam returns a pointer to storage that later calls may
      // overwrite.
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
      if (::chown(data_.c_str(), uid_, gid_) != 0) {
        skip_ = "cannot give the data directory to nobody";
        return;
      }
    }
    port_ = FreePort();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    Start();
  }
  ~UnprivilegedKivo() {
    // pid_ is -1 when nothing was started or the child has already been reaped. The check matters
    // because kill(-1) would signal every process the caller is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& skip() const { return skip_; }
  const std::string& url() const { return url_; }
  std::string files() const { return data_ + "/files"; }
  std::string Log() const { return ReadFile(log_); }

 private:
  // Forks and execs the binary, then polls /healthz from the parent until it answers 200, the
  // child exits or the wait runs out. Only the first outcome leaves skip_ empty.
  void Start() {
    log_ = dir_.path() + "/kivo.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Opened before privileges are dropped, since the directory belongs to the launching user
      // and its mode 0755 lets nobody else create files in it.
      int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::setenv("KIVO_DATA_DIR", data_.c_str(), 1);
      ::setenv("KIVO_ADDR", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
      // The order is fixed: groups, then gid, then uid, because after setuid the process no longer
      // has the right to change the other two. If any step fails the child exits rather than run
      // as root.
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) {
        _exit(126);
      }
      ::execl(KIVO_BINARY, KIVO_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    Client client;
    // Counts only the sleeps, 15000 / 20 = 750 tries, so slow requests make the real wait longer.
    for (int waited = 0; waited < 15000; waited += 20) {
      if (client.Do("GET", url_ + "/healthz").status == 200) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped here, so its pid may be reused and the destructor must not signal
        // it.
        pid_ = -1;
        // From the child code above, status 126 means the switch of user failed and 127 that execl
        // failed.
        skip_ = "the server could not be started as another user (status " +
                std::to_string(WEXITSTATUS(status)) + "): " + Log();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    skip_ = "the server did not come up: " + Log();
  }

  TempDir dir_;
  std::string data_, log_, url_;
  int port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  std::string skip_;
};

TEST(Deletes, ReadOnlyFilesDirectoryChangesNothingThenDeletesWork) {
  UnprivilegedKivo server;
  if (!server.skip().empty()) GTEST_SKIP() << server.skip();
  Client client;
  auto up = PostFile(client, server.url() + "/api/assets", "a.png", "first");
  ASSERT_EQ(up.status, 201) << up.body;
  const std::string asset = server.url() + "/api/assets/" + std::string(ParseJSON(up.body)["id"]);
  ASSERT_EQ(PostFile(client, asset + "/versions", "b.png", "second").status, 201);
  const auto files = ListDir(server.files());
  ASSERT_EQ(files.size(), 2u);

  // Removing a file needs write permission on its directory, not on the file, so clearing the
  // directory's write bits is enough to block both deletes.
  ASSERT_EQ(::chmod(server.files().c_str(), 0555), 0);
  for (const std::string& url : {asset + "/versions/1", asset}) {
    auto r = client.Do("DELETE", url);
    EXPECT_EQ(r.status, 500) << url;
    EXPECT_EQ(r.body, "files directory is not writable: permission denied\n") << url;
  }
  EXPECT_EQ(client.Do("GET", asset).status, 200);
  // Two files are stored but one version is listed: version 1 is the first upload, superseded by
  // the second.
  EXPECT_EQ(ParseJSON(client.Do("GET", asset + "/versions").body).size(), 1u);
  EXPECT_EQ(client.Do("GET", asset + "/versions/1/file").body, "first");
  EXPECT_EQ(ListDir(server.files()), files);

  // With write permission back, the same deletes go through: two files become one, then none.
  ASSERT_EQ(::chmod(server.files().c_str(), 0755), 0);
  EXPECT_EQ(client.Do("DELETE", asset + "/versions/1").status, 204);
  EXPECT_EQ(ListDir(server.files()).size(), 1u);
  EXPECT_EQ(client.Do("DELETE", asset).status, 204);
  EXPECT_EQ(client.Do("GET", asset).status, 404);
  EXPECT_TRUE(ListDir(server.files()).empty());
}

}  // namespace
}  // namespace kivo::testing
