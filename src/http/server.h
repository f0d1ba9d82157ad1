// The HTTP/1.1 server: one TCP listener, keep-alive connections, and a
// bounded pool of workers that run the request handlers.
//
// Thread model.
//   - I/O threads (io_threads of them) run every socket operation that waits
//     on the client: accepting, reading a request header, reading a small
//     body ahead of its handler, waiting for the first bytes of a large one,
//     sending a refusal, lingering before a close. Each connection has a
//     strand, so its I/O-side steps never run at once. Thousands of
//     connections that wait cost no thread.
//   - Workers (at most worker_threads) run a handler, read the rest of its
//     body as the handler asks for it, and write its reply, with blocking
//     calls; a handler may therefore block (copy a file, wait for the
//     catalogue) without stalling any other client. The connection is then
//     handed back to the I/O threads.
//   - A request without a body whose route never blocks (registered with
//     Router::Blocking::kNever; redirects, 404s and the request guard's
//     refusals count as such) is answered on its connection's strand, the
//     reply written asynchronously; it costs no hand-over to a worker and is
//     answered even while every worker is busy. A request with a body always
//     goes to a worker.
//   - A connection belongs to one side at a time: the I/O side until its
//     request is ready (or answered, as above), then one worker until the
//     reply is written.
//   - Requests wait for a worker in a queue. A request whose body is still
//     arriving (over small_body_bytes, chunked, or held back behind
//     "Expect: 100-continue") is a streaming one, and at most
//     streaming_workers of those run at once, so uploads that stall can
//     never take the workers that GETs and JSON requests need.
//
// Time-outs, each counted from the last progress, never over a whole
// transfer, so a slow but steady 1 GiB upload or download completes:
//   - header_timeout: from the moment a connection waits for a request
//     (a new one, or an idle keep-alive one) until the header is complete;
//     on expiry the connection is closed without a reply;
//   - body_timeout: the longest wait for the next byte of a request body; on
//     expiry the handler's read fails ("read request body: timed out
//     waiting for data") and the connection closes after the reply;
//   - write_timeout: the longest wait for the client to take the next bytes
//     of a reply; on expiry the reply is aborted and the connection closed.
//
// Malformed requests (bad request line or header, invalid percent-encoding
// or NUL bytes in the path, a header block over max_header_bytes or a field
// too large to hold) are answered with a 4xx and the connection is closed;
// the server keeps serving. An exception thrown on an I/O thread or out of
// a worker task is logged and costs at most its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"
#include "util/error.h"

namespace kivo::http {

struct ServerOptions {
  size_t max_header_bytes = 1 << 20;  // request line and header fields
  int io_threads = 2;
  int worker_threads = 32;  // handlers running at once
  // Of those, how many may serve requests whose body is still arriving;
  // 0 means half of worker_threads (at least one).
  int streaming_workers = 0;
  // Bodies with a Content-Length up to this are read completely on the I/O
  // side before their handler runs.
  uint64_t small_body_bytes = 64 * 1024;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
};

class Server {
 public:
  // router must outlive the server.
  explicit Server(const Router& router, ServerOptions options = {});
  // Stops the server and waits for its handlers.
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
  // gives success. Returns once no handler runs and every worker thread has
  // been joined. Call once.
  Status Serve();

  // Ends Serve(): closes the listener, stops the I/O threads (connections
  // that wait for a request are no longer served and close when the Server
  // is destroyed), drops requests still queued for a worker, and lets the
  // running handlers finish; a handler waiting for body bytes gets the
  // error "read request body: server is stopping" at once, and a reply
  // waiting for its client is aborted. Safe to call from any thread, also
  // more than once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::http
