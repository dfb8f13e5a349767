/*
 * Runs HTTP/2 client exchanges over connections shared per io_context and authority. H2ClientPool
 * keeps weak references to running connections; each one is started with a detached coroutine that
 * holds it for as long as it runs. h2RoundTrip turns a request into pseudo-headers and fields,
 * opens a stream and, when there is a body, spawns pumpRequestBody to send it while the response
 * head is awaited. The answer becomes a ClientResponse whose H2ClientBody reads the stream and, at
 * its end, on cancel or on destruction, resets the stream and stops the body task. H2CTransport
 * dials plain connections and uses the same pool and exchange.
 */
#include "http/h2_client.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include <nghttp2/nghttp2.h>

#include <fmt/format.h>

#include <exception>
#include <vector>

#include "http/h2_connection.h"

namespace zav::http {

class H2ClientConn final : public H2Connection {
 public:
  using H2Connection::H2Connection;
};

namespace {

using Out = std::pair<base::Error, ClientResponse>;

constexpr std::size_t bodyChunk = 32 * 1024;

// Same rule as the HTTP/1.1 transport: these methods get content-length 0 when they have no body.
bool methodExpectsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// NO_ERROR gives plain text; other codes add nghttp2's name for them.
std::string resetText(std::uint32_t code) {
  if (code == NGHTTP2_NO_ERROR) return "http2: stream reset";
  return fmt::format("http2: stream reset ({})", nghttp2_http2_strerror(code));
}

// Why a stream ended before its answer was complete.
base::Error streamError(const H2Stream& s) {
  // Order of causes: the body task's own error first, then cancellation, then a clean close, then
  // the reset code.
  if (!s.taskError.empty()) return base::Error::make(s.taskError);
  if (s.error() == asio::error::operation_aborted) return base::Error::make("http2: request canceled");
  // Closed with NO_ERROR and no connection reset is reported as the connection closing, not as a
  // reset.
  if (s.closed() && s.resetCode() == NGHTTP2_NO_ERROR && s.error() != asio::error::connection_reset) {
    return base::Error::make("http2: connection closed");
  }
  return base::Error::make(resetText(s.resetCode()));
}

// Streams the request body into the stream while the answer comes back, for as long as both
// sides want it.
Task<void> pumpRequestBody(H2StreamPtr s, Body* body, std::int64_t contentLength) {
  // Cancellation from the bound slot does not throw at awaits; the loop stops via stopTask and the
  // stream's state instead.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<char> buf(bodyChunk);
  std::int64_t sent = 0;
  for (;;) {
    auto r = co_await body->read(asio::buffer(buf));
    // Checked after every read, since a read can finish after the answer has ended.
    if (s->stopTask || s->closed()) break;
    if (r.n > 0) {
      sent += static_cast<std::int64_t>(r.n);
      // With contentLength 10 and two reads of 8 bytes, sent becomes 16 and the second piece is
      // never written.
      if (contentLength >= 0 && sent > contentLength) {
        s->taskError = fmt::format("http2: request body larger than specified content length");
        break;
      }
      auto wec = co_await s->write(asio::buffer(buf.data(), r.n));
      if (wec) break;
      if (s->stopTask) break;
    }
    if (r.ec == asio::error::eof) {
      if (contentLength >= 0 && sent != contentLength) {
        s->taskError = fmt::format("http2: request body ended after {} of {} bytes", sent, contentLength);
        break;
      }
      // The right length: the stream ends with the body's trailers, and co_return skips the reset
      // below.
      s->end(body->trailers());
      co_return;
    }
    if (r.ec) {
      s->taskError = "http2: request body read: " + r.ec.message();
      break;
    }
  }
  // Every break path resets with CANCEL, so the peer stops waiting for the rest of the body.
  s->reset(NGHTTP2_CANCEL);
}

class H2ClientBody final : public Body {
 public:
  explicit H2ClientBody(H2StreamPtr s) : s_(std::move(s)) {}

  // Before the end: input is dropped, the stream reset and the body task sent a terminal cancel; a
  // destructor cannot co_await, so the task is not joined.
  ~H2ClientBody() override {
    if (done_) return;
    s_->abandonInput();
    s_->reset(NGHTTP2_CANCEL);
    if (s_->taskRunning) {
      s_->stopTask = true;
      s_->cancel.emit(asio::cancellation_type::terminal);
    }
  }

  Task<IoResult> read(asio::mutable_buffer buf) override {
    auto r = co_await s_->read(buf);
    // The first error or eof ends the answer; the body task is stopped and joined, so req.body is
    // not used after that read returns.
    if (r.ec && !done_) {
      done_ = true;
      // The answer is over: a request body still being sent is of no use any more.
      if (s_->taskRunning) {
        s_->reset(NGHTTP2_CANCEL);
        co_await s_->stopAndJoinTask();
      }
      // eof and cancellation pass through; every other error is reported as a connection reset.
      if (r.ec != asio::error::eof && r.ec != asio::error::operation_aborted) {
        r.ec = asio::error::connection_reset;
      }
    }
    co_return r;
  }

  const Headers& trailers() const override { return s_->trailers; }

  // Unlike the destructor, waits for the body task to finish.
  Task<void> cancel() override {
    if (done_) co_return;
    done_ = true;
    s_->abandonInput();
    s_->reset(NGHTTP2_CANCEL);
    co_await s_->stopAndJoinTask();
  }

 private:
  H2StreamPtr s_;
  bool done_ = false;
};

// The execution context's address plus the authority, so each io_context keeps its own connection
// per host.
std::string poolKey(const asio::any_io_executor& ex, const std::string& authority) {
  return fmt::format("{}|{}", static_cast<const void*>(&asio::query(ex, asio::execution::context)), authority);
}

}  // namespace

std::shared_ptr<H2ClientConn> startH2Client(std::shared_ptr<Stream> stream) {
  H2Settings settings;
  settings.server = false;
  // Connection receive window of 8 << 20 = 8388608 bytes.
  settings.connectionWindow = 8 << 20;
  auto conn = std::make_shared<H2ClientConn>(std::move(stream), settings);
  conn->start();
  // conn is passed as a parameter, not captured, so its copy lives in the coroutine frame and
  // keeps the connection alive while run goes on.
  asio::co_spawn(conn->executor(),
                 [](std::shared_ptr<H2ClientConn> c) -> Task<void> { co_await c->run(std::string()); }(conn),
                 asio::detached);
  return conn;
}

bool h2Usable(const H2ClientConn& conn) { return conn.acceptsStreams(); }

Task<Out> h2RoundTrip(const std::shared_ptr<H2ClientConn>& connRef, ClientRequest& req) {
  // A local copy keeps the connection alive across suspensions even if the caller's reference goes
  // away.
  std::shared_ptr<H2ClientConn> conn = connRef;
  if (!conn || conn->dead()) co_return Out{base::Error::make("http2: connection closed"), ClientResponse{}};
  if (req.upgrade) co_return Out{base::Error::make("http2: invalid Upgrade request header"), ClientResponse{}};

  H2Fields fields;
  fields.push_back({":method", req.method});
  fields.push_back({":scheme", req.scheme.empty() ? std::string("http") : req.scheme});
  fields.push_back({":authority", req.host.empty() ? req.authority : req.host});
  fields.push_back({":path", req.target.empty() ? std::string("/") : req.target});
  appendH2Fields(fields, req.headers);
  // Any content-length among the caller's headers is dropped and rebuilt from contentLength, e.g.
  // a POST without body gets "0".
  std::erase_if(fields, [](const H2Field& f) { return f.name == "content-length"; });
  const bool withBody = req.body != nullptr;
  if (withBody && req.contentLength >= 0) {
    fields.push_back({"content-length", std::to_string(req.contentLength)});
  } else if (!withBody && methodExpectsBody(req.method)) {
    fields.push_back({"content-length", "0"});
  }

  auto s = std::make_shared<H2Stream>(conn);
  // No body: the stream is marked ended with no trailers before it is submitted.
  if (!withBody) s->end(Headers());
  std::int32_t id = conn->submitRequest(fields, s, withBody);
  // A negative id is an nghttp2 error code.
  if (id < 0) {
    co_return Out{base::errorf("http2: cannot open stream: {}", nghttp2_strerror(id)), ClientResponse{}};
  }
  if (withBody) {
    // Set before the spawn; the completion handler clears it and notifies taskDone, which
    // stopAndJoinTask waits on. The slot ties the task to s->cancel.
    s->taskRunning = true;
    asio::co_spawn(conn->executor(), pumpRequestBody(s, req.body, req.contentLength),
                   asio::bind_cancellation_slot(s->cancel.slot(), [s](std::exception_ptr) {
                     s->taskRunning = false;
                     s->taskDone.notify();
                   }));
  }

  const bool gotHead = co_await s->waitHead();
  if (!gotHead) {
    // Waiting ended while the stream was still open, which is taken as cancellation.
    const bool canceled = !s->closed();
    s->abandonInput();
    s->reset(NGHTTP2_CANCEL);
    co_await s->stopAndJoinTask();
    if (canceled && s->taskError.empty()) co_return Out{base::Error::make("http2: request canceled"), ClientResponse{}};
    // A dead connection is reported as closed unless the body task recorded an error.
    if (conn->dead() && s->taskError.empty()) {
      co_return Out{base::Error::make("http2: connection closed"), ClientResponse{}};
    }
    co_return Out{streamError(*s), ClientResponse{}};
  }

  ClientResponse resp;
  resp.status = s->status;
  resp.protoMajor = 2;
  resp.headers = std::move(s->headers);
  resp.contentLength = -1;
  if (auto cl = resp.headers.get("content-length");
      cl && !cl->empty() && cl->size() < 19 && cl->find_first_not_of("0123456789") == std::string_view::npos) {
    resp.contentLength = std::stoll(std::string(*cl));
  } else if (s->endWithHead) {
    resp.contentLength = 0;
  }
  resp.body = std::make_unique<H2ClientBody>(s);
  co_return Out{base::Error(), std::move(resp)};
}

// An expired entry, or a connection that no longer accepts streams, is erased so the caller dials
// anew; the lock guards the map shared across threads.
std::shared_ptr<H2ClientConn> H2ClientPool::find(const asio::any_io_executor& ex, const std::string& authority) {
  const std::string key = poolKey(ex, authority);
  std::lock_guard lock(mu_);
  auto it = conns_.find(key);
  if (it == conns_.end()) return nullptr;
  if (auto c = it->second.lock(); c && h2Usable(*c)) return c;
  conns_.erase(it);
  return nullptr;
}

std::shared_ptr<H2ClientConn> H2ClientPool::add(const asio::any_io_executor& ex, const std::string& authority,
                                                std::shared_ptr<Stream> stream) {
  auto conn = startH2Client(std::move(stream));
  std::lock_guard lock(mu_);
  // Replaces any entry for the key; a replaced connection lives on for whoever still holds it.
  conns_[poolKey(ex, authority)] = conn;
  return conn;
}

// Dials with only the authority set, so there is no TLS context, time limit or proxy.
Task<Out> H2CTransport::roundTrip(ClientRequest& req) {
  if (req.scheme != "http" && req.scheme != "https") {
    co_return Out{base::Error::make("http2: unsupported scheme"), ClientResponse{}};
  }
  auto conn = pool_.find(req.executor, req.authority);
  if (!conn) {
    DialSpec spec;
    spec.authority = req.authority;
    auto [err, stream] = co_await dial(req.executor, spec);
    if (err) co_return Out{err, ClientResponse{}};
    conn = pool_.add(req.executor, req.authority, std::move(stream));
  }
  co_return co_await h2RoundTrip(conn, req);
}

}  // namespace zav::http
