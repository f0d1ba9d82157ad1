#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include "http/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/mime.h"
#include "http/reply.h"
#include "http/serve_content.h"

namespace kivo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes of an unread request body that are read and thrown away so that the
// connection can serve its next request; past this it is closed instead.
constexpr uint64_t kMaxDrain = 256 * 1024;
constexpr size_t kWriteChunk = 256 * 1024;
constexpr auto kWorkerIdle = std::chrono::seconds(60);

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Header values go out on one line each: a CR or LF from a handler must not
// start a header of its own.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Runs tasks on threads of their own: a task never waits for another to
// finish. Threads are reused while busy work keeps arriving and end after
// kWorkerIdle without work.
class WorkerPool {
 public:
  ~WorkerPool() {
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    work_cv_.notify_all();
    done_cv_.wait(lock, [&] { return threads_ == 0; });
  }

  void Submit(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    if (idle_ < static_cast<int>(tasks_.size())) {
      ++threads_;
      std::thread([this] { Loop(); }).detach();
    } else {
      work_cv_.notify_one();
    }
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (tasks_.empty()) {
        ++idle_;
        bool woke = work_cv_.wait_for(lock, kWorkerIdle,
                                      [&] { return !tasks_.empty() || stopping_; });
        --idle_;
        if (tasks_.empty() && (!woke || stopping_)) break;
        if (tasks_.empty()) continue;
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    --threads_;
    done_cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  // Guarded by mu_.
  std::deque<std::function<void()>> tasks_;
  int idle_ = 0;
  int threads_ = 0;
  bool stopping_ = false;
};

}  // namespace

// A connection belongs to exactly one thread at a time: an I/O thread while
// it waits for a request header, then the worker that serves the request,
// which posts it back to the I/O threads when the reply is sent.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
  bool expect_continue = false;
  bool continue_sent = false;
};

struct Server::Impl {
  Impl(const Router& r, ServerOptions o) : router(r), options(o) {}

  void StartAccept();
  void ReadHeader(std::shared_ptr<Connection> conn);
  void HandleRequest(const std::shared_ptr<Connection>& conn, beast::error_code ec);
  bool WriteResponse(Connection& conn, Response& resp, bool head, bool keep);
  void CloseGracefully(Connection& conn);
  void Fail(Error error);

  const Router& router;
  const ServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::string address;
  std::optional<asio::steady_timer> retry_timer;

  std::mutex mu;
  std::optional<Error> failure;  // guarded by mu

  WorkerPool workers;  // last: destroyed first, so running handlers end first
};

namespace {

// The request body, read from the connection as the handler asks for it.
class ConnectionBodyReader : public BodyReader {
 public:
  explicit ConnectionBodyReader(Connection& conn) : conn_(conn) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (error_) return std::unexpected(*error_);
    auto& parser = *conn_.parser;
    if (parser.is_done() || n == 0) return 0;
    if (conn_.expect_continue && !conn_.continue_sent) {
      conn_.continue_sent = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec;
      asio::write(conn_.socket, asio::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return Failed("read request body: " + LowerFirst(ec.message()));
    }
    for (;;) {
      parser.get().body().data = buf;
      parser.get().body().size = n;
      beast::error_code ec;
      bhttp::read_some(conn_.socket, conn_.buffer, parser, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      size_t got = n - parser.get().body().size;
      if (ec) {
        if (ec == bhttp::error::partial_message || ec == asio::error::eof) {
          return Failed("read request body: unexpected EOF");
        }
        return Failed("read request body: " + LowerFirst(ec.message()));
      }
      if (got > 0 || parser.is_done()) return got;
    }
  }

 private:
  std::unexpected<Error> Failed(std::string message) {
    error_ = Error(std::move(message));
    return std::unexpected(*error_);
  }

  Connection& conn_;
  std::optional<Error> error_;
};

bool IsQuietClose(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

// Splits a request target into raw path and raw query. Gives false when the
// target is neither origin-form ("/p?q") nor absolute-form ("http://h/p").
bool SplitTarget(std::string_view target, std::string* path, std::string* query) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && EqualFold(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      if (target.front() == '?') {
        *path = "/";
        *query = std::string(target.substr(1));
        return true;
      }
      break;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  size_t q = target.find('?');
  *path = std::string(target.substr(0, q));
  *query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  return true;
}

}  // namespace

void Server::Impl::Fail(Error error) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure) failure = std::move(error);
  }
  ioc.stop();
}

void Server::Impl::StartAccept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Running out of descriptors or memory passes; wait and go on.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
          ec.value() == ENFILE || ec.value() == EINTR) {
        retry_timer.emplace(ioc, std::chrono::milliseconds(50));
        retry_timer->async_wait([this](beast::error_code) { StartAccept(); });
        return;
      }
      Fail(Error("accept tcp " + address + ": " + LowerFirst(ec.message())));
      return;
    }
    beast::error_code ignored;  // Ignoring errors on purpose: Nagle only costs latency.
    socket.set_option(tcp::no_delay(true), ignored);
    ReadHeader(std::make_shared<Connection>(std::move(socket)));
    StartAccept();
  });
}

void Server::Impl::ReadHeader(std::shared_ptr<Connection> conn) {
  conn->parser.emplace();
  conn->parser->header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
  // Handlers set their own limits. (Boost 1.74 compares the length against
  // the optional limit in a way that makes "no limit" refuse every body, so
  // the largest value stands for none.)
  conn->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  conn->parser->eager(true);
  conn->expect_continue = false;
  conn->continue_sent = false;
  auto* parser = &*conn->parser;
  bhttp::async_read_header(
      conn->socket, conn->buffer, *parser,
      [this, conn](beast::error_code ec, size_t) {
        if (ec && IsQuietClose(ec)) {
          beast::error_code ignored;
          conn->socket.close(ignored);
          return;
        }
        workers.Submit([this, conn, ec] { HandleRequest(conn, ec); });
      });
}

void Server::Impl::HandleRequest(const std::shared_ptr<Connection>& conn, beast::error_code ec) {
  if (ec) {
    Response resp;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      resp = TextError(431, "431 Request Header Fields Too Large");
    } else {
      resp = TextError(400, "400 Bad Request: " + LowerFirst(ec.message()));
    }
    WriteResponse(*conn, resp, false, false);
    CloseGracefully(*conn);
    return;
  }

  auto& parser = *conn->parser;
  const auto& header = parser.get();
  Request req;
  req.method = std::string(header.method_string());
  req.target = std::string(header.target());
  req.version = header.version();
  for (const auto& field : header) {
    req.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  if (auto length = parser.content_length()) req.content_length = *length;

  Response resp;
  bool bad = false;
  bool answered = false;
  if (req.target == "*" && req.method == "OPTIONS") {
    answered = true;  // "OPTIONS *" asks about the server, which has nothing to say
  } else if (!SplitTarget(req.target, &req.raw_path, &req.raw_query)) {
    resp = TextError(400, "400 Bad Request: invalid request target");
    bad = true;
  } else if (auto path = PercentDecode(req.raw_path); !path) {
    resp = TextError(400, "400 Bad Request: " + path.error().message());
    bad = true;
  } else {
    req.path = std::move(*path);
    std::string expect = req.headers.Get("Expect");
    if (!expect.empty()) {
      if (EqualFold(expect, "100-continue") && req.version >= 11) {
        conn->expect_continue = true;
      } else {
        resp = TextError(417, "417 Expectation Failed");
        bad = true;
      }
    }
  }
  if (!bad && !answered) {
    req.body = std::make_unique<ConnectionBodyReader>(*conn);
    try {
      resp = router.Serve(req);
    } catch (const std::exception&) {
      // Handlers answer with values; this only keeps a bug from taking the
      // server down with it.
      resp = TextError(500, "500 Internal Server Error");
    }
  }

  bool keep = !bad && parser.keep_alive() && !resp.close;
  if (keep && !parser.is_done()) {
    if (conn->expect_continue && !conn->continue_sent) {
      keep = false;  // the client has held the body back; don't ask for it now
    } else {
      // Read what the handler left so the next request can be parsed.
      char buf[16 * 1024];
      uint64_t drained = 0;
      while (keep && !parser.is_done()) {
        auto n = req.body->Read(buf, sizeof buf);
        if (!n || *n == 0 || (drained += *n) > kMaxDrain) keep = false;
      }
    }
  }
  if (WriteResponse(*conn, resp, req.method == "HEAD", keep) && keep) {
    asio::post(ioc, [this, conn] { ReadHeader(conn); });
    return;
  }
  CloseGracefully(*conn);
}

bool Server::Impl::WriteResponse(Connection& conn, Response& resp, bool head, bool keep) {
  const int status = resp.status;
  const bool bodyless = status < 200 || status == 204 || status == 304;
  const uint64_t length = resp.source ? resp.source->size() : resp.body.size();
  Headers& h = resp.headers;
  if (bodyless) {
    h.Remove("Content-Length");
    h.Remove("Transfer-Encoding");
  } else {
    h.Set("Content-Length", std::to_string(length));
    if (!h.Has("Content-Type") && length > 0 && !resp.source) {
      h.Set("Content-Type", DetectContentType(resp.body));
    }
  }
  if (!h.Has("Date")) h.Set("Date", FormatHTTPDate(std::time(nullptr)));
  if (!keep) h.Set("Connection", "close");

  std::string head_text = "HTTP/1.1 " + std::to_string(status) + " ";
  head_text += StatusText(status);
  head_text += "\r\n";
  for (const auto& [name, value] : h.fields()) {
    head_text += OneLine(name);
    head_text += ": ";
    head_text += OneLine(value);
    head_text += "\r\n";
  }
  head_text += "\r\n";

  beast::error_code ec;
  const bool send_body = !bodyless && !head;
  if (!send_body || resp.source == nullptr) {
    std::vector<asio::const_buffer> buffers{asio::buffer(head_text)};
    if (send_body && !resp.body.empty()) buffers.push_back(asio::buffer(resp.body));
    asio::write(conn.socket, buffers, ec);
    return !ec;
  }
  asio::write(conn.socket, asio::buffer(head_text), ec);
  if (ec) return false;
  std::vector<char> chunk(kWriteChunk);
  uint64_t sent = 0;
  while (sent < length) {
    auto n = resp.source->Read(chunk.data(), chunk.size());
    if (!n || *n == 0) return false;  // the promised length can no longer be kept
    size_t take = static_cast<size_t>(std::min<uint64_t>(*n, length - sent));
    asio::write(conn.socket, asio::buffer(chunk.data(), take), ec);
    if (ec) return false;
    sent += take;
  }
  return true;
}

// Closes after a reply without losing it: a client still sending a body we
// did not read would otherwise get a reset that can destroy the reply in
// flight. Shut down our side, then read and drop what arrives for a moment.
void Server::Impl::CloseGracefully(Connection& conn) {
  beast::error_code ignored;  // Ignoring errors on purpose: the peer may be gone.
  conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
  int fd = conn.socket.native_handle();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  char buf[16 * 1024];
  size_t dropped = 0;
  while (fd >= 0 && dropped < (4u << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  conn.socket.close(ignored);
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() {
  impl_->ioc.stop();
}

Status Server::Listen(const std::string& addr) {
  auto fail = [&](std::string why) {
    return kivo::Fail("listen tcp " + addr + ": " + why);
  };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    return kivo::Fail("listen tcp: address " + addr + ": missing port in address");
  }
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  tcp::endpoint endpoint;
  beast::error_code ec;
  if (host.empty()) {
    char* end = nullptr;
    unsigned long p = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || p > 65535) return fail("invalid port " + port);
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(p));
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return fail("lookup " + host + ": " + LowerFirst(ec.message()));
    bool found = false;
    for (const auto& entry : results) {
      // Prefer IPv4, as "localhost" usually means 127.0.0.1 to its users.
      if (!found || (entry.endpoint().address().is_v4() && !endpoint.address().is_v4())) {
        endpoint = entry.endpoint();
        found = true;
      }
    }
    if (!found) return fail("lookup " + host + ": no such host");
  }

  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + LowerFirst(ec.message()));
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail("bind: " + LowerFirst(ec.message()));
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + LowerFirst(ec.message()));
  impl_->address = addr;
  return {};
}

uint16_t Server::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

Status Server::Serve() {
  if (!impl_->acceptor.is_open()) return kivo::Fail("serve: not listening");
  impl_->StartAccept();
  std::vector<std::thread> io;
  for (int i = 1; i < impl_->options.io_threads; ++i) {
    io.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (auto& t : io) t.join();
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->failure) return std::unexpected(*impl_->failure);
  return {};
}

void Server::Stop() {
  asio::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->ioc.stop();
  });
}

}  // namespace kivo::http
