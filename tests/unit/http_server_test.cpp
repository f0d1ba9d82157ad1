// The HTTP server in-process on a loopback port, with time-outs and pool
// sizes short enough to test: stalled clients are cut off, steady slow ones
// are not, stalled clients cannot take the workers, and Stop() lets running
// handlers finish.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/reply.h"
#include "http/router.h"
#include "http/server.h"

namespace kivo::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long Millis(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A client connection of raw bytes.
class Conn {
 public:
  // rcvbuf > 0 shrinks the receive buffer, so that a reply the client does
  // not read soon fills it and the server must wait.
  explicit Conn(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
  }

  // Reads up to max bytes (all that arrives until the server closes, or
  // nothing arrives for timeout). *closed tells whether the server closed.
  std::string Read(size_t max, Clock::duration timeout, bool* closed = nullptr) {
    SetTimeout(timeout);
    std::string out;
    char buf[64 * 1024];
    bool eof = false;
    while (out.size() < max) {
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, max - out.size()), 0);
      if (n <= 0) {
        eof = n == 0 || errno == ECONNRESET;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (closed) *closed = eof;
    return out;
  }
  std::string ReadAll(Clock::duration timeout, bool* closed = nullptr) {
    return Read(SIZE_MAX, timeout, closed);
  }

  // One whole reply with a Content-Length (or what came of it by timeout).
  std::string ReadReply(Clock::duration timeout) {
    std::string out;
    for (;;) {
      size_t end = out.find("\r\n\r\n");
      size_t at = out.find("Content-Length: ");
      if (end != std::string::npos && at != std::string::npos && at < end &&
          out.size() >= end + 4 + std::stoul(out.substr(at + 16))) {
        return out;
      }
      std::string more = Read(1, timeout);
      if (more.empty()) return out;
      out += more;
    }
  }

  // How long until the server closes the connection, reading and dropping
  // what it sends; -1 when it is still open after limit.
  long MillisUntilClosed(Clock::duration limit) {
    auto start = Clock::now();
    bool closed = false;
    ReadAll(limit, &closed);
    return closed ? Millis(Clock::now() - start) : -1;
  }

 private:
  void SetTimeout(Clock::duration timeout) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  int fd_ = -1;
};

// A body of n bytes of 'x', made as it is sent.
class Filler : public BodySource {
 public:
  explicit Filler(uint64_t n) : left_(n), size_(n) {}
  uint64_t size() const override { return size_; }
  Result<size_t> Read(char* buf, size_t n) override {
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, left_));
    std::fill(buf, buf + take, 'x');
    left_ -= take;
    return take;
  }

 private:
  uint64_t left_;
  const uint64_t size_;
};

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::string Post(const std::string& path, uint64_t length, std::string_view first_bytes = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n" + std::string(first_bytes);
}

// An order-sensitive checksum: a byte lost, repeated or moved changes it.
uint32_t Mix(uint32_t sum, char c) {
  return (sum ^ static_cast<unsigned char>(c)) * 16777619u;
}

// A server on a free loopback port, serving on a thread of its own:
//   /healthz         "ok"
//   /upload          reads the whole body: 200 "got N", or 400 with the
//                    reader's error message
//   /sum             the same, with "got N sum S" (S by Mix over the body)
//   /download?N      N bytes of 'x'
//   /slow            sleeps 300 ms, then "done"
//   /hold            waits until release_ is set, then "released"
//   /inline-healthz, /inline-download?N
//                    as /healthz and /download, registered as never
//                    blocking, so they are answered on the I/O threads
class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options) {
    auto healthz = [](Request&) { return Text(200, "ok"); };
    auto download = [](Request& req) {
      Response resp;
      resp.source = std::make_shared<Filler>(std::stoull(req.raw_query));
      return resp;
    };
    router_.Handle("/healthz", healthz);
    router_.Handle("/inline-healthz", healthz, Router::Blocking::kNever);
    router_.Handle("/download", download);
    router_.Handle("/inline-download", download, Router::Blocking::kNever);
    router_.Handle("/upload", [](Request& req) {
      std::vector<char> buf(64 * 1024);
      uint64_t total = 0;
      for (;;) {
        auto n = req.body->Read(buf.data(), buf.size());
        if (!n) return TextError(400, n.error().message());
        if (*n == 0) break;
        total += *n;
      }
      return Text(200, "got " + std::to_string(total));
    });
    router_.Handle("/sum", [](Request& req) {
      std::vector<char> buf(64 * 1024);
      uint64_t total = 0;
      uint32_t sum = 0;
      for (;;) {
        auto n = req.body->Read(buf.data(), buf.size());
        if (!n) return TextError(400, n.error().message());
        if (*n == 0) break;
        for (size_t i = 0; i < *n; ++i) sum = Mix(sum, buf[i]);
        total += *n;
      }
      return Text(200, "got " + std::to_string(total) + " sum " + std::to_string(sum));
    });
    router_.Handle("/slow", [this](Request&) {
      ++slow_started_;
      std::this_thread::sleep_for(300ms);
      ++slow_finished_;
      return Text(200, "done");
    });
    router_.Handle("/hold", [this](Request&) {
      ++held_;
      for (int i = 0; i < 1000 && !release_; ++i) std::this_thread::sleep_for(10ms);
      return Text(200, "released");
    });
    server_ = std::make_unique<Server>(router_, options);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").has_value());
    port_ = server_->port();
    serving_ = std::thread([this] { served_ok_ = server_->Serve().has_value(); });
  }

  void StopServer() {
    if (!server_) return;
    server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  void TearDown() override {
    StopServer();
    server_.reset();
  }

  std::string Get(const std::string& path) {
    Conn c(port_);
    c.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return c.ReadAll(5s);
  }

  static ServerOptions Short() {
    ServerOptions o;
    o.header_timeout = 1s;
    o.body_timeout = 1s;
    o.write_timeout = 1s;
    return o;
  }

  Router router_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  std::atomic<bool> served_ok_{false};
  uint16_t port_ = 0;
  std::atomic<int> slow_started_{0};
  std::atomic<int> slow_finished_{0};
  std::atomic<int> held_{0};
  std::atomic<bool> release_{false};
};

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Bodies larger than the server's largest socket read, in either framing,
// with chunk edges on both sides of a read's: the handler gets every byte in
// order, and the request sent right behind the body is answered.
TEST_F(ServerTest, LargeBodiesArriveWholeAndTheNextRequestFollows) {
  Start(Short());
  std::string body((3u << 20) + 12345, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4093);
  uint32_t sum = 0;
  for (char c : body) sum = Mix(sum, c);
  const std::string expect = "got " + std::to_string(body.size()) + " sum " + std::to_string(sum);

  std::string chunked = "POST /sum HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  size_t at = 0;
  for (size_t size : {size_t{1}, size_t{(1u << 20) + 1}, size_t{700000}, size_t{2}, body.size()}) {
    size = std::min(size, body.size() - at);  // the last chunk takes the rest
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    chunked += line + body.substr(at, size) + "\r\n";
    at += size;
  }
  chunked += "0\r\n\r\n";

  const std::string next = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const std::string& request : {Post("/sum", body.size(), body), chunked}) {
    SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
    Conn c(port_);
    ASSERT_TRUE(c.Send(request + next));
    std::string replies = c.ReadAll(10s);
    EXPECT_NE(replies.find("\r\n\r\n" + expect + "HTTP/1.1 200"), std::string::npos) << replies;
    EXPECT_TRUE(EndsWith(replies, "\r\n\r\nok")) << replies;
  }
}

TEST_F(ServerTest, StalledHeaderAndIdleKeepAliveAreClosedAfterTheHeaderTimeout) {
  Start(Short());
  Conn stalled(port_);
  stalled.Send("GET /healthz HTTP/1.1\r\nHost:");
  Conn idle(port_);
  idle.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(EndsWith(idle.ReadReply(2s), "\r\n\r\nok"));

  long stalled_ms = stalled.MillisUntilClosed(5s);
  EXPECT_GE(stalled_ms, 0) << "a stalled header is never closed";
  EXPECT_LT(stalled_ms, 2500);
  long idle_ms = idle.MillisUntilClosed(5s);
  EXPECT_GE(idle_ms, 0) << "an idle keep-alive connection is never closed";
  EXPECT_LT(idle_ms, 2500);
}

TEST_F(ServerTest, StalledBodyIsCutOffAfterTheBodyTimeout) {
  Start(Short());
  // A large body reaches its handler, whose read fails; a small one is
  // still being read ahead of its handler and is closed without a reply.
  Conn large(port_);
  large.Send(Post("/upload", 1 << 20, "0123456789"));
  Conn small(port_);
  small.Send(Post("/upload", 100, "0123456789"));

  auto start = Clock::now();
  bool closed = false;
  std::string reply = large.ReadAll(5s, &closed);
  EXPECT_LT(Millis(Clock::now() - start), 3000);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << reply;
  EXPECT_TRUE(EndsWith(reply, "read request body: timed out waiting for data\n")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_TRUE(closed);
  EXPECT_EQ(small.ReadAll(5s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(EndsWith(Get("/healthz"), "ok"));
}

TEST_F(ServerTest, SlowSteadyTransfersOutlastTheTimeouts) {
  Start(Short());
  // Pieces every 300 ms for about 3 s: three times every time-out, but
  // never a second without progress.
  constexpr size_t kPiece = 64 * 1024;
  constexpr int kPieces = 10;
  Conn upload(port_);
  ASSERT_TRUE(upload.Send(Post("/upload", kPiece * kPieces)));
  for (int i = 0; i < kPieces; ++i) {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(upload.Send(std::string(kPiece, 'u'))) << "piece " << i;
  }
  EXPECT_TRUE(EndsWith(upload.ReadReply(5s), "got " + std::to_string(kPiece * kPieces)));

  constexpr size_t kDownload = 32u << 20;
  Conn download(port_, 64 * 1024);
  download.Send("GET /download?" + std::to_string(kDownload) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  size_t got = 0;
  auto start = Clock::now();
  while (got < kDownload) {
    std::string part = download.Read(std::min<size_t>(kDownload / 10, kDownload + 1000 - got), 5s);
    if (part.empty()) break;
    got += part.size();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_GT(Millis(Clock::now() - start), 1500) << "the reply never had to wait";
  EXPECT_GT(got, kDownload);  // the whole body and its header
}

TEST_F(ServerTest, UnreadReplyIsAbortedAfterTheWriteTimeout) {
  Start(Short());
  constexpr size_t kDownload = 64u << 20;
  std::vector<std::unique_ptr<Conn>> conns;
  for (std::string path : {"/download", "/inline-download"}) {
    conns.push_back(std::make_unique<Conn>(port_, 64 * 1024));
    conns.back()->Send("GET " + path + "?" + std::to_string(kDownload) +
                       " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(2500ms);
  for (auto& c : conns) {
    bool closed = false;
    std::string reply = c->ReadAll(5s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(reply.size(), kDownload);
  }
  EXPECT_TRUE(EndsWith(Get("/healthz"), "ok"));
}

// The same handlers answered on a worker and on the I/O side give the same
// bytes (Date aside): bodies, HEAD, a reply larger than one write,
// pipelining, and the close after an HTTP/1.0 request.
TEST_F(ServerTest, InlineRepliesMatchWorkerRepliesByteForByte) {
  Start(Short());
  auto exchange = [&](const std::string& prefix) {
    std::string requests;
    for (std::string line :
         {"GET /" + prefix + "healthz HTTP/1.1", "HEAD /" + prefix + "download?700001 HTTP/1.1",
          "GET /" + prefix + "download?700001 HTTP/1.1", "GET /" + prefix + "healthz HTTP/1.0"}) {
      requests += line + "\r\nHost: x\r\n\r\n";
    }
    Conn c(port_);
    c.Send(requests);
    bool closed = false;
    std::string replies = c.ReadAll(5s, &closed);
    EXPECT_TRUE(closed) << prefix;
    for (size_t at; (at = replies.find("\r\nDate: ")) != std::string::npos;) {
      replies.erase(at, replies.find("\r\n", at + 2) - at);
    }
    return replies;
  };
  std::string worker = exchange("");
  size_t statuses = 0;
  for (size_t at = 0; (at = worker.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) {
    ++statuses;
  }
  EXPECT_EQ(statuses, 4u);
  EXPECT_GT(worker.size(), 700001u);
  EXPECT_TRUE(worker == exchange("inline-")) << worker.substr(0, 400);
}

// A request that never blocks needs no worker; one with a body still goes
// to a worker, whatever its route.
TEST_F(ServerTest, InlineRoutesAnswerWhileEveryWorkerIsBusy) {
  ServerOptions options;       // the long default time-outs: nobody is cut off here
  options.worker_threads = 2;  // one of them may stream
  Start(options);
  Conn upload(port_);
  upload.Send(Post("/upload", 1 << 20, "first bytes"));
  Conn hold(port_);
  hold.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 200 && held_ < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(held_, 1);
  std::this_thread::sleep_for(200ms);  // let the upload reach its worker

  auto start = Clock::now();
  EXPECT_TRUE(EndsWith(Get("/inline-healthz"), "\r\n\r\nok"));
  EXPECT_TRUE(EndsWith(Get("/inline-download?10"), "\r\n\r\nxxxxxxxxxx"));
  EXPECT_LT(Millis(Clock::now() - start), 1000);

  Conn with_body(port_);
  with_body.Send(Post("/inline-healthz", 5, "hello"));
  EXPECT_EQ(with_body.Read(1, 300ms), "") << "answered without a worker";
  release_ = true;
  EXPECT_TRUE(EndsWith(with_body.ReadReply(5s), "\r\n\r\nok"));
  EXPECT_TRUE(EndsWith(hold.ReadReply(5s), "released"));
}

TEST_F(ServerTest, StalledClientsNeitherPinThreadsNorStarveOthers) {
  ServerOptions options;  // the long default time-outs: nobody is cut off here
  options.worker_threads = 4;
  Start(options);
  EXPECT_TRUE(EndsWith(Get("/healthz"), "ok"));  // every I/O thread is up
  int threads_before = ThreadCount();
  std::vector<std::unique_ptr<Conn>> stalled;
  for (int i = 0; i < 30; ++i) {
    stalled.push_back(std::make_unique<Conn>(port_));
    stalled.back()->Send(Post("/upload", 1 << 20, "first bytes"));  // streaming
    stalled.push_back(std::make_unique<Conn>(port_));
    stalled.back()->Send(Post("/upload", 1000, "{\"a\":"));  // small, read ahead
    stalled.push_back(std::make_unique<Conn>(port_));
    stalled.back()->Send("GET /healthz HTTP/1.1\r\n");  // header
  }
  std::this_thread::sleep_for(300ms);  // let the uploads reach their workers

  auto start = Clock::now();
  EXPECT_TRUE(EndsWith(Get("/healthz"), "ok"));
  Conn json(port_);
  json.Send(Post("/upload", 7, "{\"a\":1}"));
  EXPECT_TRUE(EndsWith(json.ReadReply(5s), "got 7"));
  EXPECT_LT(Millis(Clock::now() - start), 1000);
  EXPECT_LE(ThreadCount(), threads_before + options.worker_threads);
}

TEST_F(ServerTest, StopLetsRunningHandlersFinishAndEndsStalledReads) {
  ServerOptions options;  // a 60 s body time-out that Stop must not wait for
  options.worker_threads = 4;
  Start(options);
  Conn stalled(port_);
  stalled.Send(Post("/upload", 1 << 20, "first bytes"));
  std::vector<std::string> replies(3);
  std::vector<std::thread> clients;
  for (auto& reply : replies) {
    clients.emplace_back([&] { reply = Get("/slow"); });
  }
  for (int i = 0; i < 200 && slow_started_ < 3; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(slow_started_, 3);

  auto start = Clock::now();
  StopServer();
  EXPECT_LT(Millis(Clock::now() - start), 2000);
  EXPECT_TRUE(served_ok_);
  EXPECT_EQ(slow_finished_, 3);  // Serve returned only after the handlers
  for (auto& t : clients) t.join();
  for (const auto& reply : replies) EXPECT_TRUE(EndsWith(reply, "done")) << reply;
  EXPECT_TRUE(EndsWith(stalled.ReadAll(2s), "read request body: server is stopping\n"));
}

}  // namespace
}  // namespace kivo::http
