// One client connection, from accept to close: the time-outs, the hand-over
// of each request to a worker, the drain of an unread body, the reply and
// the graceful close. The thread model is described in server.h.
//
// A request without a body is routed on the strand; when nothing on its way
// can block (Router::Blocking::kNever), its handler runs there too and the
// reply is written asynchronously, with no worker involved.
//
// Invariants:
//   1. At any time the connection is owned either by its strand (owner_ is
//      kIo) or by exactly one worker (kWorker); only the owner touches the
//      socket, the buffer, the parser and the pending request.
//   2. owner_, closed_ and the timer fields are read and written on the
//      strand only; the worker hands the connection back by posting to it.
//   3. While the strand owns the connection, it is closed at deadline_ at
//      the latest; a worker enforces its own time-outs on each blocking
//      call instead.
//   4. Once closed_, no further operation is started on the socket.
#pragma once

#include <utility>  // before Boost: Asio needs std::exchange under C++20 and later

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/message.h"
#include "http/request_parser.h"
#include "http/router.h"
#include "http/server.h"
#include "http/worker_pool.h"

namespace kivo::http {

// How the end of a reply's body is shown: by its length, by a last empty
// chunk, or by closing the connection (HTTP/1.0 has no chunks).
enum class Framing { kLength, kChunked, kClose };

// What every session of one server shares; it outlives them all.
struct SessionContext {
  const Router& router;
  const ServerOptions& options;
  WorkerPool& pool;
  const std::atomic<bool>& stopping;  // set by Server::Stop
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // Starts serving socket, whose executor must be a strand of its own. The
  // session keeps itself alive until the connection closes.
  static void Start(const SessionContext& context, Socket socket);

  Session(const SessionContext& context, Socket socket);

 private:
  enum class Owner { kIo, kWorker };
  enum class Ending { kKeepAlive, kLinger, kAbort };
  using Clock = std::chrono::steady_clock;
  class BodyReader;

  // I/O side (on the strand).
  void ReadHeader();
  void OnHeader(boost::beast::error_code ec);
  void PreReadBody(uint64_t length);
  void AwaitBody();
  void ServeOnStrand();
  void Dispatch(WorkerPool::Lane lane);
  void Refuse(Response resp, bool keep);
  void Reply(Response resp, bool head, bool keep);
  void WriteReply(Ending ending);
  bool FillReply();
  void AfterReply(Ending ending);
  void Linger();
  void LingerRead(size_t dropped);
  void Close();
  void SetDeadline(std::chrono::milliseconds from_now);
  void Arm(Clock::time_point at);
  void OnTimer(boost::beast::error_code ec);

  // Worker side.
  void Serve();
  Result<size_t> ReadBody(char* buf, size_t n);
  bool BodyDone() const;
  bool DrainBody(kivo::Reader& body);
  bool WriteResponse(Response& resp, bool head, bool keep, Framing framing);

  // Constant after construction.
  const SessionContext& context_;

  // Owned by whoever owns the connection (invariant 1).
  Socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<Request> request_;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  // Bytes of a Content-Length body not yet read; nullopt for a chunked body,
  // which the parser reads.
  std::optional<uint64_t> length_left_;
  // The handler the strand resolved for a request it handed to a worker,
  // and its route's body limit (none: null).
  const HandlerFunc* handler_ = nullptr;
  const BodyLimit* limit_ = nullptr;
  // Whether the handler's reading of the body went over limit_.
  bool over_limit_ = false;
  // A reply being sent from the I/O side: reply_ from reply_sent_ on, then
  // source_left_ more bytes of reply_source_.
  std::string reply_;
  size_t reply_sent_ = 0;
  std::shared_ptr<BodySource> reply_source_;
  uint64_t source_left_ = 0;

  // On the strand only (invariant 2).
  boost::asio::steady_timer timer_;
  Owner owner_ = Owner::kIo;
  bool closed_ = false;
  Clock::time_point deadline_;
  bool armed_ = false;          // a wait on timer_ is pending
  Clock::time_point armed_at_;  // its expiry
};

}  // namespace kivo::http
