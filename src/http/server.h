// The HTTP/1.1 server: one TCP listener, keep-alive connections, and each
// request's handler run on a worker thread of its own.
//
// Threads: one or two I/O threads drive every socket while it is idle
// (accepting, waiting for the next request's header). Once a request header
// has arrived, its connection is handed to a worker thread, which reads the
// body as the handler asks for it, runs the handler, writes the reply and
// hands the connection back. A handler may therefore block for as long as
// it needs (copying a 1 GiB file, waiting for the catalogue) without
// stalling any other client. Workers are reused and spawned as needed; an
// idle worker ends after a while.
//
// Malformed requests (bad request line or header, invalid percent-encoding
// or NUL bytes in the path, a header block over max_header_bytes) are
// answered with a 4xx and the connection is closed; the server keeps
// serving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"
#include "util/error.h"

namespace kivo::http {

struct ServerOptions {
  size_t max_header_bytes = 1 << 20;  // request line and header fields
  int io_threads = 2;
};

class Server {
 public:
  // router must outlive the server.
  explicit Server(const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on addr, "host:port" ("127.0.0.1:8790", ":8080",
  // "[::1]:0", "localhost:8790"). Errors read like
  // "listen tcp 127.0.0.1:8790: bind: address already in use".
  Status Listen(const std::string& addr);

  // The bound port (useful after listening on port 0).
  uint16_t port() const;

  // Serves until the listener fails, and gives that failure; after Stop()
  // gives success.
  Status Serve();

  // Ends Serve(): closes the listener and every idle connection, waits for
  // running handlers to finish. Safe to call from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::http
