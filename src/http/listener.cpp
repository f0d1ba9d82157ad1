/*
 * Opens a listening TCP socket and hands each connection to a callback. Listen has to succeed
 * before Start, which stores the callbacks and begins the loop: Accept waits for one connection,
 * and its handler passes the socket on and calls Accept again. Failures that pass are retried
 * after a pause, others go to on_fail_ and end the loop. The handlers capture this, so the
 * Listener must stay alive while they can still run.
 */
#include "http/listener.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace kivo::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Failures of one accept that pass once descriptors or memory are free again.
bool IsPassing(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec.value() == EINTR;
}

}  // namespace

Status Listener::Listen(const std::string& addr) {
  auto fail = [&](std::string why) { return kivo::Fail("listen tcp " + addr + ": " + why); };
  // The last colon, since an IPv6 host has its own: "[::1]:8080" splits into "[::1]" and "8080",
  // and the brackets are then removed.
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
  error_code ec;
  if (host.empty()) {
    char* end = nullptr;
    unsigned long p = std::strtoul(port.c_str(), &end, 10);
    // strtoul turns an empty port into 0 without complaint, hence the separate test; *end catches
    // trailing text as in "80a". Port 0 is accepted and lets the system choose, and port() then
    // tells which one it took.
    if (port.empty() || *end != '\0' || p > 65535) return fail("invalid port " + port);
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(p));
  } else {
    tcp::resolver resolver(ioc_);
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

  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + LowerFirst(ec.message()));
  // With v6_only off, the socket for an empty host also takes IPv4 connections. Both options have
  // to be set before bind to have their effect.
  if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    error_code ignored;  // Ignoring errors on purpose: the bind error is the one to report.
    acceptor_.close(ignored);
    return fail("bind: " + LowerFirst(ec.message()));
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + LowerFirst(ec.message()));
  address_ = addr;
  return {};
}

// Asks the socket rather than the address text, so it gives the real port after a bind to port 0;
// 0 means there is no bound socket.
uint16_t Listener::port() const {
  error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Listener::Start(OnAccept on_accept, OnFail on_fail) {
  on_accept_ = std::move(on_accept);
  on_fail_ = std::move(on_fail);
  Accept();
}

// Returns before the socket is closed: the work is posted to the acceptor's executor, and then
// runs there once the acceptor is closed.
void Listener::Close(std::function<void()> then) {
  asio::post(acceptor_.get_executor(), [this, then = std::move(then)] {
    error_code ignored;  // Ignoring errors on purpose: closing is all that is asked.
    acceptor_.close(ignored);
    if (retry_timer_) retry_timer_->cancel();
    if (then) then();
  });
}

void Listener::Accept() {
  // Each connection gets a strand of its own, so handlers run through it do not overlap.
  acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket socket) {
    // The is_open test covers an accept that had already completed when Close ran; its socket is
    // dropped.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec && IsPassing(ec)) {
      // The pause keeps the loop from spinning while descriptors are short. Replacing the old
      // timer cuts off no wait, as only one accept or one wait is pending at a time.
      retry_timer_.emplace(acceptor_.get_executor(), std::chrono::milliseconds(50));
      retry_timer_->async_wait([this](error_code wait_ec) {
        // Close cancels the timer, which arrives here as an error and leaves the loop stopped.
        if (!wait_ec) Accept();
      });
      return;
    }
    if (ec) {
      on_fail_(Error("accept tcp " + address_ + ": " + LowerFirst(ec.message())));
      return;
    }
    on_accept_(std::move(socket));
    // Runs only after on_accept_ returns, so a slow callback delays the next connection.
    Accept();
  });
}

}  // namespace kivo::http
