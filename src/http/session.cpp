#include "http/session.h"

#include <poll.h>

#include <array>
#include <boost/beast/http.hpp>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <vector>

#include "http/mime.h"
#include "http/reply.h"
#include "http/serve_content.h"
#include "util/log.h"

namespace kivo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

// Bytes of an unread request body that are read and thrown away so that the
// connection can serve its next request; past this it is closed instead.
constexpr uint64_t kMaxDrain = 256 * 1024;
// A body is read from the socket up to this much at a time, so that a large
// upload costs few system calls; the buffer is given back after the request.
constexpr size_t kBodyRead = 1u << 20;
// A connection's buffer above this size is shrunk between requests.
constexpr size_t kIdleBufferBytes = 64 * 1024;
constexpr size_t kWriteChunk = 256 * 1024;
// Before a close, what the client still sends is read and dropped for this
// long, up to kMaxLinger bytes, so that it sees our reply and not a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kMaxLinger = 4u << 20;
constexpr size_t kLingerRead = 16 * 1024;
// A blocked worker looks at the stop flag this often.
constexpr auto kStopPoll = std::chrono::milliseconds(200);

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Header values go out on one line each: a CR or LF from a handler must not
// start a header of its own.
void AppendOneLine(std::string& out, std::string_view s) {
  size_t start = out.size();
  out += s;
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

bool IsQuietClose(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

Framing FramingOf(const Response& resp, int version) {
  if (!resp.source || resp.source->size() != BodySource::kUnknownSize) return Framing::kLength;
  return version >= 11 ? Framing::kChunked : Framing::kClose;
}

// The framing of a reply: sets Content-Length or "Transfer-Encoding:
// chunked" as framing says (or removes both for a status without a body),
// Content-Type when a body needs one, Date, and "Connection: close" unless
// keep; gives the status line and header block.
std::string FormatHead(Response& resp, bool keep, Framing framing = Framing::kLength) {
  const int status = resp.status;
  const bool bodyless = status < 200 || status == 204 || status == 304;
  const uint64_t length = resp.source ? resp.source->size() : resp.body.size();
  Headers& h = resp.headers;
  if (bodyless) {
    h.Remove("Content-Length");
    h.Remove("Transfer-Encoding");
  } else if (framing == Framing::kChunked) {
    h.Remove("Content-Length");
    h.Set("Transfer-Encoding", "chunked");
  } else if (framing == Framing::kClose) {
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

  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text += StatusText(status);
  text += "\r\n";
  for (const auto& [name, value] : h.fields()) {
    AppendOneLine(text, name);
    text += ": ";
    AppendOneLine(text, value);
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

bool HasBody(const Response& resp, bool head) {
  return !head && !(resp.status < 200 || resp.status == 204 || resp.status == 304);
}

// The connection's socket as a worker sees it: blocking reads and writes,
// each of which fails with asio::error::timed_out when the client makes no
// progress for the time-out, and with asio::error::shut_down once the
// server stops. The socket is in non-blocking mode, so a call that can
// progress at once costs no extra system call.
class TimedSocket {
 public:
  TimedSocket(tcp::socket& socket, std::chrono::milliseconds timeout,
              const std::atomic<bool>& stopping)
      : socket_(socket), timeout_(timeout), stopping_(stopping) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    for (;;) {
      size_t n = socket_.read_some(buffers, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!Wait(POLLIN, ec)) return 0;
    }
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, error_code& ec) {
    for (;;) {
      size_t n = socket_.write_some(buffers, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!Wait(POLLOUT, ec)) return 0;
    }
  }
  // The throwing forms complete the stream concepts; they are never called.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool Wait(short events, error_code& ec) {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      if (stopping_.load(std::memory_order_relaxed)) {
        ec = asio::error::shut_down;
        return false;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ec = asio::error::timed_out;
        return false;
      }
      pollfd p{socket_.native_handle(), events, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kStopPoll).count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  tcp::socket& socket_;
  const std::chrono::milliseconds timeout_;
  const std::atomic<bool>& stopping_;
};

// Sends source to its end, each piece as a chunk (and the last empty chunk)
// or as it comes. False when the source fails or the client cannot take it.
bool WriteUntilEnd(TimedSocket& out, BodySource& source, Framing framing) {
  std::vector<char> piece(kWriteChunk);
  error_code ec;
  for (;;) {
    auto n = source.Read(piece.data(), piece.size());
    if (!n) return false;
    if (framing == Framing::kClose) {
      if (*n == 0) return true;
      asio::write(out, asio::buffer(piece.data(), *n), ec);
    } else if (*n == 0) {
      asio::write(out, asio::buffer(std::string_view("0\r\n\r\n")), ec);
      return !ec;
    } else {
      char size_line[24];
      const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", *n);
      const std::array<asio::const_buffer, 3> chunk{
          asio::buffer(size_line, static_cast<size_t>(len)), asio::buffer(piece.data(), *n),
          asio::buffer("\r\n", 2)};
      asio::write(out, chunk, ec);
    }
    if (ec) return false;
  }
}

// Beast would size each read of a chunked body by the buffer's free space,
// which after a small header is a few hundred bytes; one large read
// instead. Bytes after the body stay in the buffer for the next request.
error_code FillBuffer(TimedSocket& in, beast::flat_buffer& buffer) {
  error_code ec;
  size_t got = in.read_some(buffer.prepare(kBodyRead), ec);
  buffer.commit(got);
  return ec;
}

// Up to n bytes of a body of known length, n never past its end: first the
// bytes that arrived with the header, then straight from the socket into
// buf, so they are copied by no one but the kernel.
error_code ReadKnownLength(TimedSocket& in, beast::flat_buffer& buffer, char* buf, size_t n,
                           size_t* got) {
  if (buffer.size() > 0) {
    *got = asio::buffer_copy(asio::buffer(buf, n), buffer.data());
    buffer.consume(*got);
    return {};
  }
  error_code ec;
  *got = in.read_some(asio::buffer(buf, n), ec);
  return ec;
}

std::string ReadFailure(const error_code& ec) {
  if (ec == bhttp::error::partial_message || ec == asio::error::eof ||
      ec == bhttp::error::end_of_stream) {
    return "read request body: unexpected EOF";
  }
  if (ec == asio::error::timed_out) return "read request body: timed out waiting for data";
  if (ec == asio::error::shut_down) return "read request body: server is stopping";
  return "read request body: " + LowerFirst(ec.message());
}

// Runs a routing step or a handler. Handlers answer with values; this only
// keeps a bug from taking the server down with it: an exception becomes a
// 500.
std::optional<Response> Guarded(const Request& req,
                                const std::function<std::optional<Response>()>& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    LogLine(std::string("http: handler for ") + req.method + " " + req.path +
            " failed: " + e.what());
  } catch (...) {
    LogLine("http: handler for " + req.method + " " + req.path + " failed");
  }
  return TextError(500, "500 Internal Server Error");
}

}  // namespace

// The request body, read from the connection as the handler asks for it,
// up to the route's limit when it has one: past it reads fail with
// ErrorKind::kTooLarge ("request body too large") and the session's
// over_limit_ tells.
// After an error every read gives the same error.
class Session::BodyReader : public kivo::Reader {
 public:
  BodyReader(Session& session, const BodyLimit* limit) : session_(session), limit_(limit) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (error_) return std::unexpected(*error_);
    if (limit_ != nullptr) {
      // One byte more than allowed is asked for, so that a body of exactly
      // the limit passes and one byte over fails.
      const uint64_t left = limit_->bytes - std::min(read_, limit_->bytes);
      n = static_cast<size_t>(std::min<uint64_t>(n, left + 1));
    }
    auto got = session_.ReadBody(buf, n);
    if (!got) {
      error_ = got.error();
      return got;
    }
    read_ += *got;
    if (limit_ != nullptr && read_ > limit_->bytes) return OverLimit();
    return got;
  }

 private:
  Result<size_t> OverLimit() {
    session_.over_limit_ = true;
    error_ = Error("request body too large", ErrorKind::kTooLarge);
    return std::unexpected(*error_);
  }

  Session& session_;
  const BodyLimit* limit_;
  uint64_t read_ = 0;
  std::optional<Error> error_;
};

Session::Session(const SessionContext& context, Socket socket)
    : context_(context), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

void Session::Start(const SessionContext& context, Socket socket) {
  error_code ignored;  // Ignoring errors on purpose: Nagle only costs latency.
  socket.set_option(tcp::no_delay(true), ignored);
  error_code ec;
  socket.non_blocking(true, ec);  // workers rely on it (TimedSocket)
  if (ec) return;                 // the socket closes as it goes out of scope
  auto session = std::make_shared<Session>(context, std::move(socket));
  asio::dispatch(session->socket_.get_executor(), [session] { session->ReadHeader(); });
}

// ---- I/O side -------------------------------------------------------------

void Session::ReadHeader() {
  parser_.emplace();
  PrepareParser(*parser_, context_.options.max_header_bytes);
  request_.reset();
  expect_continue_ = false;
  continue_sent_ = false;
  length_left_.reset();
  handler_ = nullptr;
  limit_ = nullptr;
  over_limit_ = false;
  SetDeadline(context_.options.header_timeout);
  bhttp::async_read_header(socket_, buffer_, *parser_,
                           [self = shared_from_this()](error_code ec, size_t) {
                             self->OnHeader(ec);
                           });
}

void Session::OnHeader(error_code ec) {
  if (closed_) return;
  if (ec) {
    if (IsQuietClose(ec)) return Close();
    return Refuse(ParseErrorReply(ec), false);
  }
  auto& parser = *parser_;
  std::optional<uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  auto req = RequestFromHeader(parser.get(), length);
  if (!req) {
    bool keep = !req.error().close && parser.keep_alive() && parser.is_done();
    return Refuse(std::move(req.error()), keep);
  }
  expect_continue_ = req->headers.Has("Expect");  // only a valid 100-continue is left
  if (!parser.chunked()) length_left_ = length.value_or(0);
  request_.emplace(std::move(*req));
  if (parser.is_done()) return ServeOnStrand();
  if (!expect_continue_ && length && *length <= context_.options.small_body_bytes) {
    return PreReadBody(*length);
  }
  AwaitBody();
}

// Reads a small body into the buffer, where the parser will find it, so its
// handler never waits on the socket.
void Session::PreReadBody(uint64_t length) {
  if (buffer_.size() >= length) return Dispatch(WorkerPool::Lane::kQuick);
  SetDeadline(context_.options.body_timeout);
  size_t missing = static_cast<size_t>(length - buffer_.size());
  auto on_read = [self = shared_from_this(), length](error_code ec, size_t n) {
    if (self->closed_) return;
    // A body cut short still reaches its handler, whose read tells it so.
    if (ec == asio::error::eof) return self->Dispatch(WorkerPool::Lane::kQuick);
    if (ec) return self->Close();
    self->buffer_.commit(n);
    self->PreReadBody(length);
  };
  socket_.async_read_some(buffer_.prepare(missing), std::move(on_read));
}

// A large or chunked body goes to a worker once its first bytes are here,
// or at once when the client waits for "100 Continue" before sending it.
void Session::AwaitBody() {
  if (expect_continue_ || buffer_.size() > 0) return Dispatch(WorkerPool::Lane::kStreaming);
  SetDeadline(context_.options.body_timeout);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (self->closed_) return;
    if (ec) return self->Close();
    self->Dispatch(WorkerPool::Lane::kStreaming);
  });
}

// A request without a body: routed here; answered here as well when nothing
// on its way blocks or its route's quick path has the answer, else handed
// to a worker with its handler resolved.
void Session::ServeOnStrand() {
  Request& req = *request_;
  auto resp = Guarded(req, [&]() -> std::optional<Response> {
    auto resolved = context_.router.Resolve(req);
    if (resolved.reply) return std::move(resolved.reply);
    handler_ = resolved.handler;
    limit_ = resolved.limit;
    if (resolved.never_blocks) return (*handler_)(req);
    if (resolved.quick) return (*resolved.quick)(req);
    return std::nullopt;
  });
  if (!resp) return Dispatch(WorkerPool::Lane::kQuick);
  const bool head = req.method == "HEAD";
  const bool keep = parser_->keep_alive() && !resp->close && !context_.stopping.load();
  request_.reset();
  if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();  // keeps pipelined bytes
  Reply(std::move(*resp), head, keep);
}

void Session::Dispatch(WorkerPool::Lane lane) {
  owner_ = Owner::kWorker;
  if (!context_.pool.Submit(lane, [self = shared_from_this()] { self->Serve(); })) {
    owner_ = Owner::kIo;
    Close();
  }
}

// Sends a reply that no handler made (a refusal, or the answer to
// "OPTIONS *") from the I/O side.
void Session::Refuse(Response resp, bool keep) {
  Reply(std::move(resp), false, keep);
}

// Sends resp from the I/O side, framed as a worker frames it, then keeps the
// connection or lingers and closes.
void Session::Reply(Response resp, bool head, bool keep) {
  // Never-blocking routes reply with a known length (router.h).
  assert(FramingOf(resp, 11) == Framing::kLength);
  reply_ = FormatHead(resp, keep);
  reply_sent_ = 0;
  source_left_ = 0;
  if (HasBody(resp, head)) {
    if (resp.source) {
      reply_source_ = std::move(resp.source);
      source_left_ = reply_source_->size();
    } else {
      reply_ += resp.body;
    }
  }
  if (source_left_ > 0 && !FillReply()) return Close();
  WriteReply(keep ? Ending::kKeepAlive : Ending::kLinger);
}

// One write at a time, so that write_timeout counts from the last progress;
// a source that fails or falls short of its size aborts the connection.
void Session::WriteReply(Ending ending) {
  if (reply_sent_ == reply_.size()) {
    reply_sent_ = 0;
    reply_.clear();
    if (source_left_ > 0 && !FillReply()) return Close();
    if (reply_.empty()) {
      reply_source_.reset();
      if (reply_.capacity() > kIdleBufferBytes) reply_.shrink_to_fit();
      return AfterReply(ending);
    }
  }
  SetDeadline(context_.options.write_timeout);
  socket_.async_write_some(asio::buffer(reply_.data() + reply_sent_, reply_.size() - reply_sent_),
                           [self = shared_from_this(), ending](error_code ec, size_t n) {
                             if (self->closed_) return;
                             if (ec) return self->Close();
                             self->reply_sent_ += n;
                             self->WriteReply(ending);
                           });
}

// Appends the next piece of reply_source_ to reply_; false when the source
// fails or ends early.
bool Session::FillReply() {
  const size_t at = reply_.size();
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kWriteChunk, source_left_));
  reply_.resize(at + want);
  auto n = reply_source_->Read(reply_.data() + at, want);
  if (!n || *n == 0) return false;
  const size_t take = std::min(*n, want);
  reply_.resize(at + take);
  source_left_ -= take;
  return true;
}

void Session::AfterReply(Ending ending) {
  owner_ = Owner::kIo;
  if (closed_) return;
  if (ending == Ending::kKeepAlive && !context_.stopping.load()) return ReadHeader();
  if (ending == Ending::kAbort) return Close();
  Linger();
}

// Closes after a reply without losing it: a client still sending a body we
// did not read would otherwise get a reset that can destroy the reply in
// flight. Shut down our side, then read and drop what arrives for a moment.
void Session::Linger() {
  error_code ignored;  // Ignoring errors on purpose: the peer may be gone.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  SetDeadline(kLingerTime);
  LingerRead(0);
}

void Session::LingerRead(size_t dropped) {
  socket_.async_read_some(buffer_.prepare(kLingerRead),
                          [self = shared_from_this(), dropped](error_code ec, size_t n) {
                            if (self->closed_) return;
                            if (ec || dropped + n >= kMaxLinger) return self->Close();
                            self->LingerRead(dropped + n);
                          });
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  error_code ignored;  // Ignoring errors on purpose: the descriptor is released either way.
  socket_.close(ignored);
}

// The timer is lazy: moving the deadline later only records it, and the
// timer, when it fires, waits again for the rest. Only a deadline earlier
// than the pending wait restarts it.
void Session::SetDeadline(std::chrono::milliseconds from_now) {
  deadline_ = Clock::now() + from_now;
  if (!armed_ || deadline_ < armed_at_) Arm(deadline_);
}

void Session::Arm(Clock::time_point at) {
  armed_ = true;
  armed_at_ = at;
  timer_.expires_at(at);  // a pending wait ends with operation_aborted
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->OnTimer(ec); });
}

void Session::OnTimer(error_code ec) {
  if (ec == asio::error::operation_aborted || closed_) return;
  armed_ = false;
  if (owner_ == Owner::kWorker) return;  // AfterReply sets a new deadline
  if (Clock::now() < deadline_) return Arm(deadline_);
  Close();
}

// ---- Worker side ----------------------------------------------------------

void Session::Serve() {
  Request& req = *request_;
  Response resp = *Guarded(req, [&]() -> std::optional<Response> {
    std::optional<Response> routed;
    if (handler_ == nullptr) {
      auto resolved = context_.router.Resolve(req);
      routed = std::move(resolved.reply);
      handler_ = resolved.handler;
      limit_ = resolved.limit;
    }
    req.body = std::make_unique<BodyReader>(*this, limit_);
    if (routed) return routed;
    // A body over the route's limit gets the route's refusal, whatever the
    // handler made of the failed read.
    Response r = (*handler_)(req);
    if (over_limit_) return RefuseBody(*limit_);
    return r;
  });
  bool keep = parser_->keep_alive() && !resp.close && !context_.stopping.load();
  if (keep && !BodyDone()) keep = DrainBody(*req.body);
  const bool head = req.method == "HEAD";
  const Framing framing = FramingOf(resp, req.version);
  if (framing == Framing::kClose) keep = false;
  request_.reset();
  if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();  // keeps pipelined bytes
  Ending ending = !WriteResponse(resp, head, keep, framing) ? Ending::kAbort
                  : keep                                    ? Ending::kKeepAlive
                                                            : Ending::kLinger;
  // The client learns at once that nothing more comes, even when the I/O
  // side is no longer running (Stop).
  if (ending != Ending::kKeepAlive) {
    error_code ignored;  // Ignoring errors on purpose: the peer may be gone.
    socket_.shutdown(ending == Ending::kAbort ? tcp::socket::shutdown_both
                                              : tcp::socket::shutdown_send,
                     ignored);
  }
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), ending] { self->AfterReply(ending); });
}

bool Session::BodyDone() const {
  return length_left_ ? *length_left_ == 0 : parser_->is_done();
}

Result<size_t> Session::ReadBody(char* buf, size_t n) {
  auto& parser = *parser_;
  if (BodyDone() || n == 0) return 0;
  if (expect_continue_ && !continue_sent_) {
    continue_sent_ = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    TimedSocket out(socket_, context_.options.write_timeout, context_.stopping);
    error_code ec;
    asio::write(out, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) return Fail(ReadFailure(ec));
  }
  TimedSocket in(socket_, context_.options.body_timeout, context_.stopping);
  if (length_left_) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, *length_left_));
    if (auto failed = ReadKnownLength(in, buffer_, buf, want, &got)) {
      return Fail(ReadFailure(failed));
    }
    *length_left_ -= got;
    return got;
  }
  for (;;) {
    parser.get().body().data = buf;
    parser.get().body().size = n;
    error_code ec;
    if (buffer_.size() == 0) {
      if (auto failed = FillBuffer(in, buffer_)) return Fail(ReadFailure(failed));
    }
    bhttp::read_some(in, buffer_, parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    size_t got = n - parser.get().body().size;
    if (ec) return Fail(ReadFailure(ec));
    if (got > 0 || parser.is_done()) return got;
  }
}

// Reads what the handler left of the body so that the next request can be
// parsed; false when the connection must close instead.
bool Session::DrainBody(kivo::Reader& body) {
  if (expect_continue_ && !continue_sent_) return false;  // the client holds the body back
  char buf[16 * 1024];
  uint64_t drained = 0;
  while (!BodyDone()) {
    auto n = body.Read(buf, sizeof buf);
    if (!n || *n == 0 || (drained += *n) > kMaxDrain) return false;
  }
  return true;
}

bool Session::WriteResponse(Response& resp, bool head, bool keep, Framing framing) {
  std::string head_text = FormatHead(resp, keep, framing);
  TimedSocket out(socket_, context_.options.write_timeout, context_.stopping);
  error_code ec;
  const bool send_body = HasBody(resp, head);
  if (!send_body || resp.source == nullptr) {
    std::vector<asio::const_buffer> buffers{asio::buffer(head_text)};
    if (send_body && !resp.body.empty()) buffers.push_back(asio::buffer(resp.body));
    asio::write(out, buffers, ec);
    return !ec;
  }
  asio::write(out, asio::buffer(head_text), ec);
  if (ec) return false;
  if (framing != Framing::kLength) return WriteUntilEnd(out, *resp.source, framing);
  const uint64_t length = resp.source->size();
  std::vector<char> chunk(kWriteChunk);
  uint64_t sent = 0;
  while (sent < length) {
    auto n = resp.source->Read(chunk.data(), chunk.size());
    if (!n || *n == 0) return false;  // the promised length can no longer be kept
    size_t take = static_cast<size_t>(std::min<uint64_t>(*n, length - sent));
    asio::write(out, asio::buffer(chunk.data(), take), ec);
    if (ec) return false;
    sent += take;
  }
  return true;
}

}  // namespace kivo::http
