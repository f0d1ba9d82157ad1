#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include "http/server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "http/session.h"
#include "http/worker_pool.h"
#include "util/log.h"

namespace kivo::http {

namespace asio = boost::asio;

namespace {

int StreamingWorkers(const ServerOptions& options) {
  return options.streaming_workers > 0 ? options.streaming_workers
                                       : std::max(1, options.worker_threads / 2);
}

}  // namespace

struct Server::Impl {
  Impl(const Router& router, ServerOptions o)
      : options(o),
        listener(ioc),
        pool(options.worker_threads, StreamingWorkers(options)),
        context{router, options, pool, stopping} {}

  void RunIo();
  void Fail(Error error);

  // Constant after construction.
  const ServerOptions options;

  std::atomic<bool> stopping{false};
  asio::io_context ioc;
  Listener listener;
  // Declared after ioc: joined before the I/O objects of its tasks go.
  WorkerPool pool;
  const SessionContext context;

  std::mutex mu;
  std::optional<Error> failure;  // guarded by mu
};

// Runs the I/O loop until it is stopped. An exception out of a handler costs
// the connection it belonged to (its last reference goes with the handler),
// never the process.
void Server::Impl::RunIo() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      LogLine(std::string("http: I/O handler failed: ") + e.what());
    } catch (...) {
      LogLine("http: I/O handler failed: unknown exception");
    }
  }
}

void Server::Impl::Fail(Error error) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure) failure = std::move(error);
  }
  ioc.stop();
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() {
  Stop();
  impl_->pool.Shutdown();
}

Status Server::Listen(const std::string& addr) {
  return impl_->listener.Listen(addr);
}

uint16_t Server::port() const {
  return impl_->listener.port();
}

Status Server::Serve() {
  if (!impl_->listener.is_open()) return kivo::Fail("serve: not listening");
  impl_->listener.Start(
      [this](Listener::Socket socket) { Session::Start(impl_->context, std::move(socket)); },
      [this](Error error) { impl_->Fail(std::move(error)); });
  std::vector<std::thread> io;
  for (int i = 1; i < impl_->options.io_threads; ++i) {
    io.emplace_back([this] { impl_->RunIo(); });
  }
  impl_->RunIo();
  for (auto& t : io) t.join();
  impl_->stopping = true;
  impl_->pool.Shutdown();
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->failure) return std::unexpected(*impl_->failure);
  return {};
}

void Server::Stop() {
  impl_->stopping = true;
  impl_->listener.Close([this] { impl_->ioc.stop(); });
}

}  // namespace kivo::http
