// The listening socket: binding an address and accepting connections.
#pragma once

#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include <boost/asio.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace kivo::http {

class Listener {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Called on an I/O thread for every accepted connection. The socket has
  // an executor of its own (a strand), so its handlers never run at once.
  using OnAccept = std::function<void(Socket)>;
  // Called once when accepting fails for good ("accept tcp ADDR: ...").
  using OnFail = std::function<void(Error)>;

  explicit Listener(boost::asio::io_context& ioc)
      : ioc_(ioc), acceptor_(boost::asio::make_strand(ioc)) {}

  // Binds and listens on addr, "host:port" ("127.0.0.1:8790", ":8080",
  // "[::1]:0", "localhost:8790"). Errors read like
  // "listen tcp 127.0.0.1:8790: bind: address already in use".
  Status Listen(const std::string& addr);

  bool is_open() const { return acceptor_.is_open(); }
  // The bound port, 0 when not listening.
  uint16_t port() const;

  // Accepts until Close() or a lasting failure. Running out of descriptors
  // or memory is not lasting: accepting resumes after a short pause.
  void Start(OnAccept on_accept, OnFail on_fail);

  // Stops accepting, then runs then (if any) on the acceptor's strand. Safe
  // to call from any thread.
  void Close(std::function<void()> then = {});

 private:
  void Accept();

  // The acceptor's handlers and Close() run on the acceptor's own strand.
  boost::asio::io_context& ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string address_;
  std::optional<boost::asio::steady_timer> retry_timer_;
  OnAccept on_accept_;
  OnFail on_fail_;
};

}  // namespace kivo::http
