// Test fixture: the real kivo binary on a free loopback port with a fresh
// data directory, and a small libcurl client to talk to it. No traffic goes
// anywhere but 127.0.0.1.
//
// With KIVO_TEST_STORE=s3 in the test process's environment, every
// KivoServer keeps its files in an S3 bucket (s3rver on loopback) instead of
// its data directory, so the same tests hold both stores to one contract.
// Tests see the stored files only through KivoServer's Stored* calls, which
// answer for either store.
//
// Likewise, with KIVO_TEST_CATALOGUE=pg every KivoServer keeps its catalogue
// in a database of its own on a PostgreSQL server that the test process
// shares (KIVO_DATABASE_URL) instead of kivo.db. Tests reach the catalogue
// behind the server's back only through KivoServer's SQL and InjectFault,
// which run on whichever catalogue the server uses.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "pg_server.h"
#include "s3_server.h"
#include "storage/s3_client.h"
#include "temp_dir.h"

namespace kivo::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names of the entries of a directory, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One run of the kivo binary. Environment variables map to their values;
// std::nullopt leaves a variable unset.
class KivoProcess {
 public:
  struct Options {
    std::string workdir;
    std::optional<std::string> data_dir;
    std::optional<std::string> addr;
    // Further variables (name, value), set after the above; the child
    // inherits every other variable of the test process.
    std::vector<std::pair<std::string, std::string>> env = {};
  };

  explicit KivoProcess(Options options) : options_(std::move(options)) {
    log_path_ = options_.workdir + "/kivo-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter()++) + ".log";
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::dup2(fd, 1);
      if (::chdir(options_.workdir.c_str()) != 0) _exit(127);
      ::unsetenv("KIVO_DATA_DIR");
      ::unsetenv("KIVO_ADDR");
      if (options_.data_dir) ::setenv("KIVO_DATA_DIR", options_.data_dir->c_str(), 1);
      if (options_.addr) ::setenv("KIVO_ADDR", options_.addr->c_str(), 1);
      for (const auto& [name, value] : options_.env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(KIVO_BINARY, KIVO_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~KivoProcess() { Kill(); }

  // Waits until the process answers /healthz on url (true) or exits (false).
  // With host, the request names that Host, which only a server told to
  // allow it (KIVO_ALLOWED_HOSTS) answers: another test's server that took
  // the same port cannot pass for this one.
  bool WaitReady(const std::string& base_url, int timeout_ms = 15000, const std::string& host = "");

  // Waits for the process to exit; gives its exit status, or -1 on timeout.
  int WaitExit(int timeout_ms = 15000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }

  void Kill() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }

  std::string Log() const { return ReadFile(log_path_); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  Options options_;
  std::string log_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

struct HttpReply {
  long status = 0;  // 0 when the request failed at the transport level
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  long connects = 0;                                // new connections libcurl made for this request

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

// A libcurl easy handle; reusing one Client reuses its connection.
class Client {
 public:
  Client() { curl_ = curl_easy_init(); }
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  HttpReply Do(const std::string& method, const std::string& url, const std::string& body = "",
               const std::vector<std::string>& headers = {}) {
    HttpReply reply;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);  // send "..", "//" as written
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
    if (method == "HEAD") {
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || !body.empty()) {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply.headers);
    if (curl_easy_perform(curl_) == CURLE_OK) {
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
      curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.connects);
    }
    curl_slist_free_all(list);
    return reply;
  }

  CURL* handle() { return curl_; }

 private:
  static size_t OnBody(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  static size_t OnHeader(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    auto* headers = static_cast<std::multimap<std::string, std::string>*>(out);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new (final) response
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      headers->emplace(name, value);
    }
    return size * n;
  }
  CURL* curl_;
};

inline bool KivoProcess::WaitReady(const std::string& base_url, int timeout_ms,
                                   const std::string& host) {
  Client client;
  std::vector<std::string> headers;
  if (!host.empty()) headers.push_back("Host: " + host);
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (!Running()) return false;
    if (client.Do("GET", base_url + "/healthz", "", headers).status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends raw bytes on a new loopback connection and gives everything the
// server answers until it closes the connection (or timeout_ms passes).
inline std::string RawExchange(int port, const std::string& bytes, int timeout_ms = 5000) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// A loopback connection on which a request is sent in pieces, so that a test
// can act while the server waits for the rest of a body.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }

  // Everything the server sends until it has sent one whole reply with a
  // Content-Length, closes the connection, or timeout_ms passes.
  std::string ReadReply(int timeout_ms = 5000) {
    std::string out;
    if (fd_ < 0) return out;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
      size_t head_end = out.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string lower = out.substr(0, head_end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) {
          size_t length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
          if (out.size() >= head_end + 4 + length) break;
        }
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// Whether this test process runs its servers on the object store
// (KIVO_TEST_STORE=s3) rather than on their data directories.
inline bool TestStoreIsS3() {
  const char* store = std::getenv("KIVO_TEST_STORE");
  return store != nullptr && std::string_view(store) == "s3";
}

// The S3 server of every KivoServer of this process, started when the first
// one needs it and stopped at exit; each server gets a key prefix of its
// own, so they never see each other's objects. A start that fails is the
// failure of the test that asked first (S3Server reports it); later ones
// find ok() false.
inline S3Server& SharedS3Server() {
  static S3Server server;
  return server;
}

// Whether this test process keeps its servers' catalogues in PostgreSQL
// (KIVO_TEST_CATALOGUE=pg) rather than in their kivo.db.
inline bool TestCatalogueIsPg() {
  const char* catalogue = std::getenv("KIVO_TEST_CATALOGUE");
  return catalogue != nullptr && std::string_view(catalogue) == "pg";
}

// The PostgreSQL server of every KivoServer of this process, started when
// the first one needs it and stopped at exit; each server gets a database
// of its own. As with SharedS3Server, a start that fails is the failure of
// the test that asked first. The server dies with the thread that started
// it (pg_server.h): the test's main thread, which lives to the end.
inline PgServer& SharedPgServer() {
  static PgServer server;
  return server;
}

// Runs sql on the database file at path through a connection of its own,
// beside the server's (the catalogue runs in WAL mode), with foreign keys
// enforced as the server enforces them, unless foreign_keys is false.
// Gives "" or SQLite's error message.
inline std::string ExecSQL(const std::string& path, const std::string& sql,
                           bool foreign_keys = true) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    return message.empty() ? "open failed" : message;
  }
  sqlite3_busy_timeout(db, 5000);
  const std::string script = std::string(foreign_keys ? "PRAGMA foreign_keys = ON;"
                                                      : "PRAGMA foreign_keys = OFF;") +
                             sql;
  char* error = nullptr;
  std::string message;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    message = error != nullptr ? error : "exec failed";
  }
  sqlite3_free(error);
  sqlite3_close(db);
  return message;
}

// The same on the PostgreSQL database at url; there a session that is to
// skip the foreign keys runs as a replica, whose writes fire no triggers
// (the keys are triggers there). Gives "" or the error's message.
inline std::string ExecPgSQL(const std::string& url, const std::string& sql,
                             bool foreign_keys = true) {
  auto conn = db::pg::Connection::Open(url);
  if (!conn) return conn.error().message();
  const std::string script = (foreign_keys ? "" : "SET session_replication_role = replica;") + sql;
  if (Status st = conn->ExecScript(script); !st) return st.error().message();
  return "";
}

// The message of every injected fault (KivoServer::InjectFault).
inline constexpr const char* kInjectedFault = "injected fault";

// A running server for one test: fresh data directory, free port, and
// either the data directory's own store or a fresh prefix of the shared
// bucket (TestStoreIsS3), and either kivo.db or a fresh database on the
// shared PostgreSQL server (TestCatalogueIsPg).
class KivoServer {
 public:
  KivoServer() {
    // A port found free can be taken before kivo binds it (by another
    // test's server, or as the local end of a client's connection): then
    // kivo exits at once, and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      Start();
      if (ready_ || process_->Running() ||
          process_->Log().find("address already in use") == std::string::npos) {
        return;
      }
    }
  }
  bool ready() const { return ready_; }
  const std::string& url() const { return base_; }
  int port() const { return port_; }
  std::string data_dir() const { return dir_.path() + "/data"; }
  KivoProcess& process() { return *process_; }

 private:
  void Start() {
    port_ = FreePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    KivoProcess::Options options{dir_.path(), data_dir(), "127.0.0.1:" + std::to_string(port_)};
    if (TestStoreIsS3()) {
      s3_ = &SharedS3Server();
      if (!s3_->ok()) ADD_FAILURE() << "no S3 server to keep kivo's files in";
      static std::atomic<int> servers{0};
      prefix_ = "kivo-" + std::to_string(::getpid()) + "-" + std::to_string(servers++) + "/";
      const s3::Settings s = s3_->Settings(prefix_);
      options.env = {{"KIVO_STORE_URL", "s3://" + s.bucket + "/" + prefix_},
                     {"KIVO_S3_ENDPOINT", s.endpoint},
                     {"KIVO_S3_REGION", s.region},
                     {"AWS_ACCESS_KEY_ID", s.access_key_id},
                     {"AWS_SECRET_ACCESS_KEY", s.secret}};
    }
    if (TestCatalogueIsPg()) {
      // One database for every start: a kivo that could not bind its port
      // leaves the schema it made, which the next one takes as it is.
      if (database_url_.empty()) database_url_ = CreateDatabase();
      options.env.emplace_back("KIVO_DATABASE_URL", database_url_);
      // kivo's sessions in a time zone of a half-hour offset west of UTC
      // (libpq reads PGTZ), so that no time comes out right only because
      // the server's zone is UTC.
      options.env.emplace_back("PGTZ", "America/St_Johns");
    }
    // A name only this server allows: ready means this server answers.
    static std::atomic<int> started{0};
    const std::string host = "kivo-" + std::to_string(::getpid()) + "-" +
                             std::to_string(started++) + ".test";
    const char* allowed = std::getenv("KIVO_ALLOWED_HOSTS");  // a test's own, kept
    options.env.emplace_back("KIVO_ALLOWED_HOSTS", allowed != nullptr && *allowed != '\0'
                                                       ? std::string(allowed) + "," + host
                                                       : host);
    process_.reset();
    process_.emplace(std::move(options));
    ready_ = process_->WaitReady(base_, 15000, host);
  }

 public:
  // ---- The store as the tests see it. Each call answers for the store the
  // server runs on: the data directory's files/ and thumbs/, or the objects
  // <prefix>files/<name> and <prefix>thumbs/<name>. A name is the one
  // storage/names.h gives, the same in both.

  bool on_s3() const { return s3_ != nullptr; }

  // ---- The catalogue behind the server's back: kivo.db, or the server's
  // database on PostgreSQL. Statements that mean the same to both (UPDATE
  // and INSERT with literal values; times as RFC 3339 text) work on either.

  bool on_pg() const { return !database_url_.empty(); }

  // Runs sql (one statement or several) on the catalogue, foreign keys
  // enforced unless foreign_keys is false (for rows that point at nothing,
  // as a damaged catalogue may hold). Gives "" or the database's message.
  std::string SQL(const std::string& sql, bool foreign_keys = true) const {
    if (on_pg()) return ExecPgSQL(database_url_, sql, foreign_keys);
    return ExecSQL(data_dir() + "/kivo.db", sql, foreign_keys);
  }

  // Makes every row that statements of event ("INSERT", "UPDATE") are about
  // to write into table fail with kInjectedFault, until ClearFault; one
  // fault at a time. Gives "" or the database's message.
  std::string InjectFault(const std::string& table, const std::string& event) const {
    const std::string fault = kInjectedFault;
    const std::string trigger = "CREATE TRIGGER kivo_fault BEFORE " + event + " ON " + table;
    if (on_pg()) {
      return SQL(
          "CREATE OR REPLACE FUNCTION kivo_fault() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN RAISE EXCEPTION '" +
          fault + "'; END$$; " + trigger + " FOR EACH ROW EXECUTE FUNCTION kivo_fault()");
    }
    return SQL(trigger + " BEGIN SELECT RAISE(ABORT, '" + fault + "'); END;");
  }
  std::string ClearFault() const {
    if (on_pg()) return SQL("DROP FUNCTION IF EXISTS kivo_fault() CASCADE");
    return SQL("DROP TRIGGER IF EXISTS kivo_fault");
  }

  // The 500 body of a request that met the injected fault in the statement
  // of context: the context, then the database's words for the fault, which
  // are its own (the SQLite library's, or the PostgreSQL layer's with the
  // SQLSTATE of RAISE EXCEPTION).
  std::string FaultReply(const std::string& context) const {
    return context + ": " +
           (on_pg() ? std::string("pg exec: ") + kInjectedFault + " (sqlstate P0001)"
                    : std::string(kInjectedFault)) +
           "\n";
  }

  // The names of the stored files (thumbnails), sorted. Locally that is
  // every entry of the directory, so a stray directory shows too.
  std::vector<std::string> StoredFiles() const { return Stored("files"); }
  std::vector<std::string> StoredThumbs() const { return Stored("thumbs"); }

  // The bytes of the stored file name; "" when there is none.
  std::string ReadStored(const std::string& name) const {
    if (!on_s3()) return ReadFile(LocalPath(name));
    std::string bytes;
    auto got = Bucket().Get("files/" + name, [&bytes](std::string_view piece) {
      bytes.append(piece);
      return Status{};
    });
    if (!got && got.error().kind() != ErrorKind::kNotFound) {
      ADD_FAILURE() << got.error().message();
    }
    return got ? bytes : "";
  }

  // Stores bytes as the file name, replacing what is there: for putting a
  // file back that a test took away.
  void WriteStored(const std::string& name, const std::string& bytes) const {
    if (!on_s3()) {
      std::ofstream out(LocalPath(name), std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) ADD_FAILURE() << "write " << LocalPath(name);
      return;
    }
    BytesReader r(bytes);
    if (auto put = Bucket().Put("files/" + name, r); !put) ADD_FAILURE() << put.error().message();
  }

  // Removes the stored file name behind the server's back (a missing one
  // is no error): for the server to meet a file that its catalogue names
  // but that is gone.
  void RemoveStored(const std::string& name) const {
    if (!on_s3()) {
      std::error_code ec;
      std::filesystem::remove(LocalPath(name), ec);
      if (ec) ADD_FAILURE() << "remove " << LocalPath(name) << ": " << ec.message();
      return;
    }
    if (auto gone = Bucket().Delete("files/" + name); !gone) {
      ADD_FAILURE() << gone.error().message();
    }
  }

 private:
  std::string LocalPath(const std::string& name) const { return data_dir() + "/files/" + name; }
  s3::Client Bucket() const { return s3::Client(s3_->Settings(prefix_)); }

  std::vector<std::string> Stored(const std::string& space) const {
    if (!on_s3()) return ListDir(data_dir() + "/" + space);
    std::vector<std::string> names;
    const std::string under = space + "/";
    auto listed = Bucket().List(under, [&](const s3::ListEntry& e) {
      names.push_back(e.key.substr(under.size()));
      return Status{};
    });
    if (!listed) ADD_FAILURE() << listed.error().message();
    std::sort(names.begin(), names.end());
    return names;
  }

  // A fresh database on the shared server; "" (and a test failure) when
  // there is none. Its default collation is ICU's for English, under which
  // "B" sorts after "a": the catalogue must order and compare its texts
  // bytewise (COLLATE "C") whatever the database's default, which a test
  // server made with the C locale would not show.
  static std::string CreateDatabase() {
    PgServer& pg = SharedPgServer();
    if (!pg.ok()) {
      ADD_FAILURE() << "no PostgreSQL server to keep kivo's catalogue in";
      return "";
    }
    static std::atomic<int> databases{0};
    auto url = pg.CreateDatabase("kivo_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(databases++),
                                 "TEMPLATE template0 LOCALE_PROVIDER icu ICU_LOCALE 'en-US'");
    if (!url) {
      ADD_FAILURE() << url.error().message();
      return "";
    }
    return *url;
  }

  TempDir dir_;
  int port_ = 0;
  std::string base_;
  std::string database_url_;  // the catalogue's database when on PostgreSQL
  S3Server* s3_ = nullptr;    // the shared server when on the object store
  std::string prefix_;        // this server's keys in its bucket, ending in '/'
  std::optional<KivoProcess> process_;
  bool ready_ = false;
};

// ---- Uploads and fault injection -----------------------------------------

// One part of a multipart/form-data body. A part with a filename is a file
// part; content_type empty means the part has no Content-Type header.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};

inline const std::string kFormBoundary = "kivo-test-boundary-7MA4YWxkTrZu0gW";

// The body of a form with the parts in order, closed by the final delimiter
// unless closed is false (a truncated body).
inline std::string MultipartBody(const std::vector<FormPart>& parts, bool closed = true) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + kFormBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\n";
    if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
    body += "\r\n" + p.data + "\r\n";
  }
  if (closed) body += "--" + kFormBoundary + "--\r\n";
  return body;
}

inline std::string FormContentType() {
  return "Content-Type: multipart/form-data; boundary=" + kFormBoundary;
}

// POSTs a form with one file part "file" (and the extra parts) to url.
inline HttpReply PostFile(Client& client, const std::string& url, const std::string& filename,
                          const std::string& data, const std::string& content_type = "",
                          std::vector<FormPart> extra = {}) {
  std::vector<FormPart> parts{{"file", filename, content_type, data}};
  parts.insert(parts.end(), extra.begin(), extra.end());
  return client.Do("POST", url, MultipartBody(parts), {FormContentType()});
}

// A reply body as JSON; a discarded value when it is not JSON.
inline nlohmann::json ParseJSON(const std::string& body) {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace kivo::testing
