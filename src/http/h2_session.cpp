/*
 * Serves HTTP/2 requests over an H2Connection, starting it fresh or from an h2c upgrade. For each
 * complete request head the connection's onRequest builds a Request from the stream and spawns the
 * handler as a task whose cancellation is tied to the stream. H2RequestBody reads the stream's
 * input, and H2ResponseWriter holds up to 16 KiB of body before sending the head, so a short
 * response can carry content-length. ServerState is shared by the connection callback and the
 * handler tasks; serveH2 returns only after the connection has ended and every handler has
 * finished.
 */
#include "http/h2_session.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <nghttp2/nghttp2.h>

#include <exception>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "http/h1_format.h"
#include "http/h2_connection.h"

namespace zav::http {
namespace {

// Body bytes held back before the head goes out, so a short answer leaves with its length.
constexpr std::size_t bufferedBeforeHead = 16 * 1024;

// Fields that belong to the HTTP/1 upgrade itself and are stripped from the upgraded request.
constexpr std::string_view upgradeOnlyFields[] = {"Upgrade", "HTTP2-Settings", "Connection", "Keep-Alive",
                                                  "Proxy-Connection", "Transfer-Encoding"};

// HTTP2-Settings is base64url without padding (RFC 7540, 3.2.1); padding is tolerated.
bool decodeBase64Url(std::string_view in, std::string& out) {
  // Bits collect in acc; each time 8 are available one byte is emitted. Four characters give 24
  // bits and 3 bytes; two give 12 bits, one byte and 4 leftover bits that are dropped.
  unsigned int acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      v = ch - 'a' + 26;
    } else if (ch >= '0' && ch <= '9') {
      v = ch - '0' + 52;
    } else if (ch == '-' || ch == '+') {
      v = 62;
    } else if (ch == '_' || ch == '/') {
      v = 63;
    } else if (ch == '=') {
      // Padding ends the input; anything after it is ignored.
      break;
    } else {
      return false;
    }
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

// The handler's request body, read straight from the stream; trailers are valid once reading
// reaches end of input.
class H2RequestBody final : public Body {
 public:
  explicit H2RequestBody(H2StreamPtr s) : s_(std::move(s)) {}
  Task<IoResult> read(asio::mutable_buffer buf) override { return s_->read(buf); }
  const Headers& trailers() const override { return s_->trailers; }

 private:
  H2StreamPtr s_;
};

// Writes one handler's response onto the stream.
class H2ResponseWriter final : public ResponseWriter {
 public:
  H2ResponseWriter(H2StreamPtr s, std::string method) : s_(std::move(s)), method_(std::move(method)) {}

  Headers& header() override { return header_; }
  Headers& trailers() override { return trailers_; }
  // The first status set wins; later calls are ignored.
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool headerWritten() const override { return headSent_; }

  Task<error_code> write(asio::const_buffer data) override {
    if (auto ec = failed()) co_return ec;
    if (status_ == 0) status_ = 200;
    // A status or method that allows no body drops the bytes and still reports success.
    if (!bodyAllowed(status_, method_)) co_return error_code{};
    if (!headSent_) {
      // While the total stays within 16 KiB the bytes are only buffered, so finish can still send
      // content-length.
      if (s_->queued() + data.size() <= bufferedBeforeHead) {
        s_->queue(data);
        co_return error_code{};
      }
      sendHead(false);
    }
    auto ec = co_await s_->write(data);
    if (ec) err_ = ec;
    co_return ec;
  }

  // Forces the head out even with nothing buffered, then wakes the pump.
  Task<error_code> flush() override {
    if (auto ec = failed()) co_return ec;
    if (!headSent_) sendHead(false);
    s_->connection().kick();
    co_return failed();
  }

  // Only the first abort resets the stream.
  void abort() override {
    if (err_ == asio::error::connection_aborted) return;
    err_ = asio::error::connection_aborted;
    s_->reset(NGHTTP2_INTERNAL_ERROR);
  }

  // Ends the response once the handler has returned.
  void finish() {
    // A failed or closed stream gets no head and no end.
    if (failed()) return;
    if (!headSent_) {
      sendHead(true);
      return;
    }
    // End of body; trailers go only with a response that may have a body.
    s_->end(bodyAllowed(status_, method_) ? std::move(trailers_) : Headers());
  }

 private:
  error_code failed() const {
    if (err_) return err_;
    // A closed stream without its own error reads as a reset.
    if (s_->closed()) return s_->error() ? s_->error() : error_code(asio::error::connection_reset);
    return {};
  }

  void sendHead(bool final) {
    headSent_ = true;
    // A status of 0 becomes 200; any other status outside 100 to 999 becomes 500.
    if (status_ < 100 || status_ > 999) status_ = status_ == 0 ? 200 : 500;
    const bool allow = bodyAllowed(status_, method_);
    H2Fields fields;
    fields.push_back({":status", std::to_string(status_)});
    appendH2Fields(fields, header_);
    if (!header_.has("Date")) fields.push_back({"date", std::string(httpDate())});
    bool withBody = allow;
    if (final) {
      // Without trailers and without the handler's own Content-Length, the buffered size is the
      // whole body.
      if (allow && trailers_.empty() && !header_.has("Content-Length")) {
        fields.push_back({"content-length", std::to_string(s_->queued())});
      }
      // With nothing buffered and no trailers the head alone ends the stream.
      withBody = allow && (s_->queued() > 0 || !trailers_.empty());
      s_->end(allow ? std::move(trailers_) : Headers());
    }
    if (!s_->submitResponse(fields, withBody)) err_ = asio::error::connection_reset;
  }

  H2StreamPtr s_;
  std::string method_;
  Headers header_;
  Headers trailers_;
  int status_ = 0;
  bool headSent_ = false;
  error_code err_;
};

// Shared by the connection callback, each handler's completion and serveH2's final wait.
struct ServerState {
  std::shared_ptr<H2Connection> conn;
  const Handler* handler = nullptr;
  ConnectionPtr client;
  std::string remote;
  bool tls = false;
  // Streams whose handler still runs; the connection ends only after the last of them.
  std::unordered_map<H2Stream*, H2StreamPtr> running;
  // Notified when the last running handler finishes.
  std::unique_ptr<H2Signal> idle;
};

// "/a?b=1" gives path "/a" and rawQuery "b=1"; without '?' the whole target is the path.
void splitTarget(Request& req) {
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.rawQuery = q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

Request requestFrom(H2Stream& s, const ServerState& st) {
  Request req;
  req.method = s.method;
  // CONNECT has no :path; its target is the authority.
  req.target = s.method == "CONNECT" ? s.authority : s.path;
  splitTarget(req);
  req.host = s.authority.empty() ? std::string(s.headers.value("host")) : s.authority;
  // Cookie crumbs arrive as separate fields (RFC 9113, 8.2.3); HTTP/1 semantics want one.
  std::string cookies;
  // Fields are moved out of the stream's headers, which are left emptied.
  for (auto& f : s.headers.fields()) {
    if (f.name == "host") continue;
    if (f.name == "cookie") {
      cookies += (cookies.empty() ? "" : "; ") + f.value;
      continue;
    }
    req.headers.add(std::move(f.name), std::move(f.value));
  }
  if (!cookies.empty()) req.headers.add("cookie", std::move(cookies));
  req.protoMajor = 2;
  req.protoMinor = 0;
  // A head with END_STREAM has no body at all.
  if (s.endWithHead) {
    req.contentLength = 0;
    req.hasBody = false;
  } else {
    req.hasBody = true;
    req.contentLength = -1;
    auto cl = req.headers.get("content-length");
    // Digits only and under 19 of them, so stoll cannot overflow; anything else leaves the length
    // unknown.
    if (cl && !cl->empty() && cl->find_first_not_of("0123456789") == std::string_view::npos && cl->size() < 19) {
      req.contentLength = std::stoll(std::string(*cl));
    }
  }
  req.remoteAddress = st.remote;
  req.tls = st.tls;
  req.conn = st.client;
  return req;
}

// The handler, then finish, then the release of unread input; the handler's exception is logged
// and turned into a reset.
Task<void> serveStream(std::shared_ptr<ServerState> st, H2StreamPtr s, Request req) {
  // Cancellation reaches the handler when its stream or connection dies; it must see errors, not
  // exceptions, so that its own clean-up still runs.
  co_await asio::this_coro::throw_if_cancelled(false);
  H2RequestBody body(s);
  req.body = &body;
  H2ResponseWriter w(s, req.method);
  try {
    co_await (*st->handler)(req, w);
  } catch (const std::exception& e) {
    base::log::printf("http2: panic serving {}: {}", st->remote, e.what());
    w.abort();
  }
  // Also runs after an exception; abort has set the error, so finish does nothing then.
  w.finish();
  // Unread request body goes back to the windows.
  s->abandonInput();
}

// The map keeps the stream alive while its handler runs. The cancel slot ties the task to
// s->cancel, so onClose and stopAndJoinTask can cancel it; completion clears the task's marks and
// wakes serveH2 after the last handler.
void spawnHandler(const std::shared_ptr<ServerState>& st, const H2StreamPtr& s, Request req) {
  st->running.emplace(s.get(), s);
  s->taskRunning = true;
  asio::co_spawn(st->conn->executor(), serveStream(st, s, std::move(req)),
                 asio::bind_cancellation_slot(s->cancel.slot(), [st, s](std::exception_ptr) {
                   s->taskRunning = false;
                   st->running.erase(s.get());
                   if (st->running.empty()) st->idle->notify();
                 }));
}

}  // namespace

Task<void> serveH2(std::shared_ptr<Stream> stream, std::string preread, const Handler& handler, ConnectionPtr conn,
                   bool tls, H2Upgrade* upgrade) {
  H2Settings settings;
  settings.server = true;
  auto st = std::make_shared<ServerState>();
  st->conn = std::make_shared<H2Connection>(stream, settings);
  st->handler = &handler;
  st->client = std::move(conn);
  st->remote = stream->remoteAddress();
  st->tls = tls;
  st->idle = std::make_unique<H2Signal>(st->conn->executor());
  // A weak pointer avoids the cycle connection to callback to state to connection.
  std::weak_ptr<ServerState> weak = st;
  st->conn->onRequest = [weak](const H2StreamPtr& s) {
    if (auto st = weak.lock()) spawnHandler(st, s, requestFrom(*s, *st));
  };

  if (upgrade != nullptr) {
    std::string payload;
    const bool head = upgrade->request.method == "HEAD";
    H2StreamPtr s;
    // An undecodable or rejected HTTP2-Settings value closes the connection.
    if (decodeBase64Url(trimSpace(upgrade->request.headers.value("HTTP2-Settings")), payload)) {
      s = st->conn->startUpgraded(payload, head);
    }
    if (!s) {
      stream->close();
      co_return;
    }
    Request req = std::move(upgrade->request);
    for (auto name : upgradeOnlyFields) req.headers.remove(name);
    req.protoMajor = 2;
    req.protoMinor = 0;
    // The upgrade body was read in full before the switch, so its size is the exact length.
    req.hasBody = !upgrade->body.empty();
    req.contentLength = static_cast<std::int64_t>(upgrade->body.size());
    req.body = nullptr;
    req.tls = tls;
    req.remoteAddress = st->remote;
    req.conn = st->client;
    s->preload(std::move(upgrade->body));
    spawnHandler(st, s, std::move(req));
  } else {
    st->conn->start();
  }

  // Handlers may still be running after the connection ends.
  co_await st->conn->run(std::move(preread));
  // Handlers whose stream had already ended (a reset they sent) learn of the end here too.
  std::vector<H2StreamPtr> left;
  for (auto& [ptr, s] : st->running) left.push_back(s);
  for (auto& s : left) {
    s->stopTask = true;
    s->cancel.emit(asio::cancellation_type::terminal);
  }
  while (!st->running.empty()) co_await st->idle->wait();
  // Drops the callback, and with it the weak reference to the state.
  st->conn->onRequest = nullptr;
}

}  // namespace zav::http
