/*
 * Serves one accepted connection. run wraps the socket in TCP or TLS and starts a header-deadline
 * watcher coroutine. It then hands off to HTTP/2 when ALPN chose "h2", and otherwise to the
 * HTTP/1.1 loop in serveH1. serveH1 parses each request head from in_ and builds a Request whose
 * body is an H1RequestBody reading through the same parser and buffer. It passes an
 * H1ResponseWriter for that request to the server's handler. Shutdown and close requests are
 * posted onto the connection's executor, where idle_, closeAfterExchange_ and hijacked_ decide
 * whether to close now or after the exchange in progress.
 */
#include "http/server_conn.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include <array>

#include "base/log.h"
#include "http/h1_format.h"
#include "http/h1_parser.h"
#include "http/h2_session.h"

namespace zav::http {
namespace {

// Awaited operations return (error, values) tuples instead of throwing, so each result is checked
// through its error code.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
// The HTTP/2 client connection preface: seen as the first bytes of a cleartext connection, it
// selects prior-knowledge h2c.
constexpr std::string_view h2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Bytes of an unread request body we read and drop to keep a connection alive; larger bodies
// close the connection instead.
constexpr std::size_t maxDrainBytes = 256 * 1024;
// Response body bytes held back before the head goes out; if the handler ends within this amount,
// the head gets an exact Content-Length instead of chunking.
constexpr std::size_t maxBufferedBeforeHead = 4096;

void splitTarget(Request& req) {
  std::string_view t = req.target;
  if (t.starts_with("http://") || t.starts_with("https://")) {
    auto hostStart = t.find("://") + 3;
    auto pathStart = t.find('/', hostStart);
    t = pathStart == std::string_view::npos ? std::string_view("/") : t.substr(pathStart);
  }
  auto q = t.find('?');
  req.path = std::string(t.substr(0, q));
  req.rawQuery = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
}

// A whole response with Connection: close whose plain body repeats the status line text; it is
// written raw because the connection ends right after it.
std::string errorAnswer(int status) {
  std::string text = fmt::format("{} {}", status, statusText(status));
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}", text,
      text);
}

}  // namespace

// Reads the request body through the same parser and input buffer the head came from, so body
// bytes already buffered are consumed before the socket is read.
class H1RequestBody final : public Body {
 public:
  H1RequestBody(ServerConn& c, H1Parser<true>& parser, bool expectContinue)
      : c_(c), parser_(parser), expectContinue_(expectContinue) {}

  Task<IoResult> read(asio::mutable_buffer buf) override {
    if (parser_.is_done()) co_return IoResult{asio::error::eof, 0};
    // The interim 100 Continue goes out only on the first read and only while no final response
    // head has been sent; once that head is out the client is no longer waiting for it.
    if (expectContinue_ && !continueSent_ && !responseStarted) {
      continueSent_ = true;
      auto r = co_await c_.stream_->writeAll(asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")));
      if (r.ec) co_return IoResult{r.ec, 0};
    }
    co_return co_await readH1Body(parser_, c_.in_, *c_.stream_, buf);
  }
  const Headers& trailers() const override { return parser_.trailers; }
  // The client was told to wait for 100 Continue and never got it: its body may still come.
  bool bodyWithheld() const { return expectContinue_ && !continueSent_ && !parser_.is_done(); }

  // Set by H1ResponseWriter::sendHead so a later body read never sends 100 Continue after the
  // final response has started.
  bool responseStarted = false;

 private:
  ServerConn& c_;
  H1Parser<true>& parser_;
  bool expectContinue_;
  bool continueSent_ = false;
};

// Holds early body bytes in pending_ and chooses framing once, in sendHead: Content-Length when
// the whole body is known, chunked for HTTP/1.1, or close-delimited for HTTP/1.0. The first write
// failure is kept in err_ and returned by every later call.
class H1ResponseWriter final : public ResponseWriter {
 public:
  H1ResponseWriter(ServerConn& c, const Request& req, H1RequestBody& body, bool keepAlive)
      : c_(c), req_(req), body_(body), keepAlive_(keepAlive) {}

  Headers& header() override { return header_; }
  Headers& trailers() override { return trailers_; }
  void writeHeader(int status) override {
    // Only the first status counts; later calls, including those after the head was sent, are
    // ignored.
    if (status_ == 0) status_ = status;
  }
  bool headerWritten() const override { return headSent_; }

  Task<error_code> write(asio::const_buffer data) override {
    if (err_) co_return err_;
    if (status_ == 0) status_ = 200;
    // Body bytes for HEAD or for statuses that forbid a body are dropped and reported as success.
    if (!bodyAllowed(status_, req_.method)) co_return error_code{};
    if (!headSent_) {
      // Example: two writes of 3000 bytes. The first is buffered; the second would make 6000 >
      // 4096, so the head goes out carrying both, framed chunked.
      if (pending_.size() + data.size() <= maxBufferedBeforeHead) {
        pending_.append(static_cast<const char*>(data.data()), data.size());
        co_return error_code{};
      }
      co_return co_await sendHead(data, false);
    }
    co_return co_await writeBody(data);
  }

  Task<error_code> flush() override {
    if (err_) co_return err_;
    // Forces the head out with whatever is buffered. Because it is not the finishing call, no
    // Content-Length is computed and HTTP/1.1 falls back to chunked.
    if (!headSent_) co_return co_await sendHead({}, false);
    co_return error_code{};
  }

  // The stored error makes every later write, flush and finish fail at once, and forceClose breaks
  // pending I/O on the socket.
  void abort() override {
    err_ = asio::error::connection_aborted;
    c_.forceClose();
  }

  bool canHijack() const override { return !headSent_; }

  Task<std::pair<error_code, Hijacked>> hijack() override {
    if (headSent_) {
      co_return std::pair<error_code, Hijacked>{asio::error::already_started, {}};
    }
    hijacked = true;
    // The handler receives the stream and any bytes already read beyond the request head; serveH1
    // sees hijacked and returns without closing the stream.
    co_return std::pair<error_code, Hijacked>{error_code{}, Hijacked{c_.stream_, c_.stream_, c_.in_.take()}};
  }

  // Ends the exchange after the handler returned.
  Task<error_code> finish() {
    if (err_) co_return err_;
    // No head yet means at most maxBufferedBeforeHead bytes were written, so sendHead can frame
    // them with an exact Content-Length.
    if (!headSent_) co_return co_await sendHead({}, true);
    if (chunked_) {
      // The last-chunk line, then the trailer fields, then the blank line that ends a chunked
      // body.
      std::string tail = "0\r\n";
      appendFields(tail, trailers_);
      tail += "\r\n";
      const asio::const_buffer bufs[] = {asio::buffer(tail)};
      co_return co_await send(bufs);
    }
    co_return error_code{};
  }

  bool closeAfter() const { return closeConn_; }
  bool hijacked = false;

 private:
  // Records the failure so every later call short-circuits through err_.
  Task<error_code> send(std::span<const asio::const_buffer> bufs) {
    auto r = co_await c_.stream_->writeAll(bufs);
    if (r.ec) err_ = r.ec;
    co_return r.ec;
  }

  Task<error_code> writeBody(asio::const_buffer data) {
    // A zero-size chunk would read as the end of a chunked body, so empty writes send nothing.
    if (data.size() == 0) co_return error_code{};
    if (!chunked_) co_return co_await send(std::span<const asio::const_buffer>(&data, 1));
    std::string sizeLine = chunkSizeLine(data.size());
    const asio::const_buffer bufs[] = {asio::buffer(sizeLine), data, asio::buffer("\r\n", 2)};
    co_return co_await send(bufs);
  }

  Task<error_code> sendHead(asio::const_buffer extra, bool finishing) {
    if (status_ == 0) status_ = 200;
    headSent_ = true;
    body_.responseStarted = true;
    const bool allow = bodyAllowed(status_, req_.method);
    // The connection closes in any of these cases. The handler asked for it, the client did not
    // keep alive, or the server is shutting down. It also closes when a body the client was told
    // to hold back may still arrive, since those bytes could not be told apart from the next
    // request.
    if (header_.hasToken("Connection", "close") || !keepAlive_ || c_.closeAfterExchange_ ||
        body_.bodyWithheld()) {
      closeConn_ = true;
    }
    // Framing is always decided here, so a Transfer-Encoding set by the handler is dropped.
    header_.remove("Transfer-Encoding");
    if (allow && !header_.has("Content-Length")) {
      // A declared Trailer needs chunked framing to carry trailer fields, so it bypasses the
      // Content-Length path.
      if (finishing && !header_.has("Trailer")) {
        header_.set("Content-Length", std::to_string(pending_.size() + extra.size()));
      } else if (req_.protoMinor == 0) {
        closeConn_ = true;  // an HTTP/1.0 client reads to the end of the connection
      } else {
        chunked_ = true;
        header_.set("Transfer-Encoding", "chunked");
      }
    } else if (!allow && status_ != 304 && req_.method != "HEAD") {
      header_.remove("Content-Length");
    }
    if (closeConn_ && !header_.hasToken("Connection", "close")) header_.set("Connection", "close");
    if (!header_.has("Date")) header_.add("Date", std::string(httpDate()));

    std::string head = statusLine(status_);
    appendFields(head, header_);
    head += "\r\n";
    if (!allow) {
      const asio::const_buffer bufs[] = {asio::buffer(head)};
      co_return co_await send(bufs);
    }
    std::size_t bodySize = pending_.size() + extra.size();
    // The buffered bytes and the triggering write go out as one chunk in the same write as the
    // head.
    if (chunked_ && bodySize > 0) {
      std::string sizeLine = chunkSizeLine(bodySize);
      const asio::const_buffer bufs[] = {asio::buffer(head), asio::buffer(sizeLine), asio::buffer(pending_),
                                         extra, asio::buffer("\r\n", 2)};
      co_return co_await send(bufs);
    }
    const asio::const_buffer bufs[] = {asio::buffer(head), asio::buffer(pending_), extra};
    co_return co_await send(bufs);
  }

  ServerConn& c_;
  const Request& req_;
  H1RequestBody& body_;
  bool keepAlive_;
  Headers header_;
  Headers trailers_;
  int status_ = 0;
  bool headSent_ = false;
  bool chunked_ = false;
  bool closeConn_ = false;
  std::string pending_;
  error_code err_;
};

// Disabling Nagle keeps small writes such as response heads from waiting on earlier ACKs. remote_
// stays empty when the peer endpoint cannot be read.
ServerConn::ServerConn(std::shared_ptr<Server> server, asio::ip::tcp::socket socket)
    : server_(std::move(server)),
      rawSocket_(std::move(socket)),
      executor_(rawSocket_.get_executor()),
      headerTimer_(executor_) {
  error_code ec;
  auto ep = rawSocket_.remote_endpoint(ec);
  if (!ec) remote_ = formatEndpoint(ep);
  rawSocket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

ServerConn::~ServerConn() = default;

// Posted to the executor so close may come from any thread; the captured shared_ptr keeps the
// connection alive until the closure runs. Before the stream exists, the raw socket is closed
// instead.
void ServerConn::close() {
  asio::post(executor_, [self = shared_from_this()] {
    if (self->stream_) {
      self->stream_->close();
    } else {
      error_code ec;
      self->rawSocket_.close(ec);
    }
  });
}

// idle_ marks a wait for a new request head. A busy connection instead sees closeAfterExchange_ in
// serveH1 or sendHead and closes after its exchange. Hijacked connections are left alone.
void ServerConn::beginShutdown() {
  asio::post(executor_, [self = shared_from_this()] {
    self->closeAfterExchange_ = true;
    if (self->idle_ && !self->hijacked_) self->forceClose();
  });
}

void ServerConn::forceClose() {
  if (stream_) {
    stream_->close();
  } else {
    error_code ec;
    rawSocket_.close(ec);
  }
}

// The watcher only picks up a new deadline when it wakes. If it is parked on time_point::max it is
// woken by cancel to re-arm. If it waits on a finite deadline, it wakes at the old time, finds the
// new one not reached, and loops.
void ServerConn::armHeaderDeadline() {
  headerDeadline_ = std::chrono::steady_clock::now() + server_->options().headerTimeout;
  if (timerParked_) headerTimer_.cancel();
}

// No cancel is needed: the watcher wakes at its old deadline, sees now is before max, and parks.
void ServerConn::disarmHeaderDeadline() { headerDeadline_ = std::chrono::steady_clock::time_point::max(); }

// Closes the connection when a request head takes longer than headerTimeout (30 s by default). It
// parks on time_point::max while no head is awaited and ends once finished_ is set.
Task<void> ServerConn::watchHeaderDeadline() {
  while (!finished_) {
    timerParked_ = headerDeadline_ == std::chrono::steady_clock::time_point::max();
    headerTimer_.expires_at(headerDeadline_);
    co_await headerTimer_.async_wait(useTuple);
    // run sets finished_ and cancels the timer when the connection ends, so the watcher must stop
    // without touching it.
    if (finished_) co_return;
    if (!timerParked_ && std::chrono::steady_clock::now() >= headerDeadline_) {
      forceClose();
      co_return;
    }
  }
}

Task<void> ServerConn::writeRaw(std::string_view text) {
  co_await stream_->writeAll(asio::buffer(text));
}

Task<void> ServerConn::run() {
  // Keeps the connection alive across suspensions; it is also handed to the watcher and to HTTP/2
  // as the connection's owner.
  auto self = shared_from_this();
  server_->track(this);
  tracked_ = true;
  armHeaderDeadline();
  asio::co_spawn(executor_,
                 [](std::shared_ptr<ServerConn> c) -> Task<void> { co_await c->watchHeaderDeadline(); }(self),
                 asio::detached);

  const auto& opts = server_->options();
  if (opts.tls) {
    TlsStream::Inner tls(std::move(rawSocket_), *opts.tls);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, useTuple);
    if (ec) {
      base::log::printf("http: TLS handshake error from {}: {}", remote_, ec.message());
      error_code ignored;
      tls.lowest_layer().close(ignored);
      // A closed placeholder keeps stream_ non-null for the close at the end of run; isOpen then
      // skips serving.
      stream_ = std::make_shared<TcpStream>(asio::ip::tcp::socket(executor_));
    } else {
      stream_ = std::make_shared<TlsStream>(std::move(tls));
    }
  } else {
    stream_ = std::make_shared<TcpStream>(std::move(rawSocket_));
  }

  if (stream_->isOpen()) {
    try {
      // TcpStream reports no ALPN, so only TLS connections can take this branch.
      if (stream_->alpn() == "h2") {
        disarmHeaderDeadline();
        idle_ = false;
        co_await serveH2(stream_, {}, server_->handler(), self, true, nullptr);
      } else {
        co_await serveH1();
      }
    } catch (const std::exception& e) {
      // An exception ends only this connection; the cleanup below still runs.
      base::log::printf("http: panic serving {}: {}", remote_, e.what());
    }
  }
  finished_ = true;
  headerTimer_.cancel();
  server_->untrack(this);
  tracked_ = false;
  // A hijacked stream belongs to the handler, so it is neither closed nor reported to
  // onConnClosed.
  if (!hijacked_) {
    stream_->close();
    if (opts.onConnClosed) opts.onConnClosed(self);
  }
}

Task<void> ServerConn::serveH1() {
  const auto& opts = server_->options();
  bool first = true;
  for (;;) {
    idle_ = true;
    // A connection marked during the previous exchange ends here, before reading another request.
    if (closeAfterExchange_) co_return;
    armHeaderDeadline();
    H1Parser<true> parser;
    parser.header_limit(static_cast<std::uint32_t>(opts.maxHeaderBytes));
    parser.eager(false);
    error_code ec;
    for (;;) {
      if (!in_.empty()) {
        idle_ = false;
        // Only the first bytes of a cleartext connection with h2c enabled are compared with the
        // preface. A partial match, e.g. 10 of its 24 bytes, reads more before deciding; a
        // mismatch falls through to HTTP/1 parsing.
        if (first && opts.h2c && !opts.tls) {
          std::string_view have = in_.data();
          std::size_t n = std::min(have.size(), h2Preface.size());
          if (have.substr(0, n) == h2Preface.substr(0, n)) {
            // Jumping past put keeps the parser from consuming preface bytes.
            if (n < h2Preface.size()) goto readMore;
            disarmHeaderDeadline();
            co_await serveH2(stream_, in_.take(), server_->handler(), shared_from_this(), false, nullptr);
            co_return;
          }
        }
        parser.put(in_, ec);
        if (parser.is_header_done()) break;
        if (ec && ec != boost::beast::http::error::need_more) {
          // An oversized head gets 431, any other parse error 400; either way the connection ends.
          int status = ec == boost::beast::http::error::header_limit ? 431 : 400;
          co_await writeRaw(errorAnswer(status));
          co_return;
        }
      }
    readMore:
      auto r = co_await stream_->readSome(in_.prepare());
      // Read errors end the loop quietly; this includes the peer closing and the header deadline's
      // forceClose.
      if (r.ec) co_return;
      in_.commit(r.n);
    }
    first = false;
    disarmHeaderDeadline();

    Request req;
    req.method = std::move(parser.method);
    req.target = std::move(parser.target);
    splitTarget(req);
    req.headers = std::move(parser.headers);
    // Like :authority in HTTP/2, the Host field lives beside the other fields, not among them.
    req.host = std::string(req.headers.value("Host"));
    req.headers.remove("Host");
    // The parser's version is major*10+minor, e.g. 11 gives major 1, minor 1.
    req.protoMajor = parser.version / 10;
    req.protoMinor = parser.version % 10;
    req.hasBody = !parser.is_done();
    if (parser.chunked()) {
      // -1 marks a chunked body of unknown length; with neither Content-Length nor chunking the
      // length is 0.
      req.contentLength = -1;
    } else {
      req.contentLength = static_cast<std::int64_t>(parser.content_length().value_or(0));
    }
    req.remoteAddress = remote_;
    req.tls = stream_->isTLS();
    req.conn = shared_from_this();
    const bool keepAlive = parser.keep_alive();
    // Expect is honoured only for HTTP/1.1 and later, compared case-insensitively.
    const bool expectContinue =
        req.protoMinor >= 1 && equalFoldASCII(req.headers.value("Expect"), "100-continue");

    // body and the writer below are locals referenced by req and the handler; they live only until
    // this iteration ends.
    H1RequestBody body(*this, parser, expectContinue);
    req.body = &body;

    if (opts.h2c && !opts.tls && req.headers.hasToken("Upgrade", "h2c") &&
        req.headers.has("HTTP2-Settings") && req.headers.hasToken("Connection", "HTTP2-Settings")) {
      // The upgrade request becomes stream 1; its body is read in full first.
      std::string payload;
      std::array<char, 16384> chunk;
      for (;;) {
        // No response has started, so this first read may send 100 Continue.
        auto r = co_await body.read(asio::buffer(chunk));
        if (r.n > 0) payload.append(chunk.data(), r.n);
        if (r.ec == asio::error::eof) break;
        if (r.ec) co_return;
        // Upgrade bodies past 1 MiB are refused with 413 and the connection ends.
        if (payload.size() > (1u << 20)) {
          co_await writeRaw(errorAnswer(413));
          co_return;
        }
      }
      // The 101 answer precedes HTTP/2 on the same stream; bytes already read past the request are
      // passed along.
      co_await writeRaw("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n");
      H2Upgrade upgrade{std::move(req), std::move(payload)};
      co_await serveH2(stream_, in_.take(), server_->handler(), shared_from_this(), false, &upgrade);
      co_return;
    }

    idle_ = false;
    H1ResponseWriter writer(*this, req, body, keepAlive);
    co_await server_->handler()(req, writer);
    if (writer.hijacked) {
      hijacked_ = true;
      co_return;
    }
    // Awaited outside the condition: GCC 12 miscompiles `if (co_await ...)`.
    error_code finished = co_await writer.finish();
    if (finished) co_return;
    if (writer.closeAfter() || closeAfterExchange_) co_return;

    // Read what is left of the request body so the next request can be parsed.
    std::size_t drained = 0;
    std::array<char, 8192> sink;
    // Unread body bytes would be parsed as the next request head, so they are read and dropped;
    // beyond maxDrainBytes the connection closes instead.
    while (!parser.is_done()) {
      auto r = co_await body.read(asio::buffer(sink));
      if (r.ec == asio::error::eof) break;
      if (r.ec) co_return;
      drained += r.n;
      if (drained > maxDrainBytes) co_return;
    }
  }
}

}  // namespace zav::http
