/*
 * Carries out HTTP/1.1 client exchanges over keep-alive connections pooled per io_context.
 * roundTrip first reuses a shared HTTP/2 connection for "https" when allowed. Otherwise it takes
 * an idle connection keyed "scheme|authority" from the caller's pool, or dials one, through the
 * environment's proxy when one applies; a fresh TLS connection that negotiated "h2" is handed to
 * h2RoundTrip instead. It writes the head and body, parses the response head past interim 1xx
 * answers, and wraps the connection in H1ClientBody. The body puts the connection back only after
 * the body was read to its end on a keep-alive connection with nothing left buffered.
 */
#include "http/h1_transport.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/beast/http/error.hpp>

#include <array>
#include <atomic>
#include <deque>

#include <fmt/format.h>

#include "base/strings.h"
#include "http/h1_format.h"
#include "http/h1_parser.h"
#include "http/h2_client.h"

namespace zav::http {

struct H1Transport::IdleConn {
  std::shared_ptr<Stream> stream;
  std::unique_ptr<ReadBuffer> in;
  std::string key;
  std::chrono::steady_clock::time_point idleSince;
};

struct H1Transport::Pool {
  base::StringMap<std::deque<IdleConn>> idle;
  std::size_t total = 0;

  // Pops entries until one looks alive, closing each stale one; an empty list is erased so the map
  // holds no empty entries.
  std::optional<IdleConn> take(std::string_view key, std::chrono::seconds idleTimeout) {
    auto it = idle.find(key);
    if (it == idle.end()) return std::nullopt;
    auto& list = it->second;
    const auto now = std::chrono::steady_clock::now();
    while (!list.empty()) {
      // Also decrements total for every entry removed, whether returned or closed.
      IdleConn c = std::move(list.back());  // most recently used first: it is the likeliest alive
      list.pop_back();
      --total;
      // A connection parked moments ago is taken as it is; only one that sat idle longer is
      // checked for a close by the peer, which costs a system call.
      const auto idleFor = now - c.idleSince;
      // With idleTimeout 90s, a connection idle 0.5s is returned unchecked, one idle 30s is
      // returned only if the stream does not report itself unusable, and one idle 95s is closed.
      if (idleFor < idleTimeout && (idleFor < std::chrono::seconds(1) || !c.stream->unusableWhileIdle())) {
        if (list.empty()) idle.erase(it);
        return c;
      }
      c.stream->close();
    }
    // Every entry was stale and closed, so the key goes as well.
    idle.erase(it);
    return std::nullopt;
  }

  // Parks a connection unless its host's list or the whole pool is full, in which case the
  // connection is closed instead.
  void put(IdleConn c, const TransportOptions& opts) {
    auto found = idle.find(c.key);
    auto& list = found != idle.end() ? found->second : idle[c.key];
    // For example, with maxIdleTotal 256 and total at 256, a connection is closed even if its host
    // has nothing parked.
    if (list.size() >= opts.maxIdlePerHost || total >= opts.maxIdleTotal) {
      // idle[c.key] above may have just created this list, so an empty one is removed again.
      if (list.empty()) idle.erase(c.key);
      c.stream->close();
      return;
    }
    // Stamped here so that take can measure how long the connection sat idle.
    c.idleSince = std::chrono::steady_clock::now();
    list.push_back(std::move(c));
    ++total;
  }
};

namespace {

// Size of each request body read and write, 32 KiB.
constexpr std::size_t bodyChunk = 32 * 1024;

// These methods get "Content-Length: 0" when they have no body.
bool methodExpectsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A response body read from a pooled connection; the connection goes back to its pool once the
// body has been read to its end on a keep-alive connection, and is closed otherwise.
class H1ClientBody final : public Body {
 public:
  // pool_ and opts_ are references into the transport, valid because owner_ holds it.
  H1ClientBody(std::shared_ptr<H1Transport> owner, H1Transport::Pool& pool, const TransportOptions& opts,
               H1Transport::IdleConn conn, std::unique_ptr<H1Parser<false>> parser)
      : owner_(std::move(owner)), pool_(pool), opts_(opts), conn_(std::move(conn)), parser_(std::move(parser)) {}

  // A body dropped before its end leaves response bytes unread, so the connection is closed rather
  // than reused.
  ~H1ClientBody() override {
    if (conn_.stream) conn_.stream->close();
  }

  // A null stream means the body was released already, or it came from a 101 answer, which holds
  // no connection; both read as eof.
  Task<IoResult> read(asio::mutable_buffer buf) override {
    if (!conn_.stream) co_return IoResult{asio::error::eof, 0};
    auto r = co_await readH1Body(*parser_, *conn_.in, *conn_.stream, buf);
    if (r.ec == asio::error::eof) {
      // Reusable only when the message was keep-alive and not delimited by the peer closing.
      release(parser_->keep_alive() && !parser_->need_eof());
    } else if (r.ec) {
      release(false);
      // A response cut off mid-body is reported to the caller as a connection reset.
      if (r.ec == boost::beast::http::error::partial_message) r.ec = asio::error::connection_reset;
    }
    co_return r;
  }

  const Headers& trailers() const override { return parser_->trailers; }

  // Bytes still buffered past the message make the connection unusable for a new exchange, so it
  // is closed.
  void release(bool reusable) {
    if (!conn_.stream) return;
    if (reusable && conn_.in->empty()) {
      pool_.put(std::move(conn_), opts_);
    } else {
      conn_.stream->close();
    }
    // After the move the stream is empty anyway; the reset covers the close branch so later reads
    // return eof and the destructor closes nothing.
    conn_.stream.reset();
  }

 private:
  std::shared_ptr<H1Transport> owner_;  // keeps the pools alive
  H1Transport::Pool& pool_;
  const TransportOptions& opts_;
  H1Transport::IdleConn conn_;
  std::unique_ptr<H1Parser<false>> parser_;
};

std::string requestHead(const ClientRequest& req, bool absoluteForm, const std::string& proxyAuth) {
  std::string head;
  head.reserve(256);
  head += req.method;
  head += ' ';
  if (absoluteForm) head += req.scheme + "://" + req.authority;
  head += req.target.empty() ? "/" : req.target;
  head += " HTTP/1.1\r\nHost: ";
  head += req.host.empty() ? req.authority : req.host;
  head += "\r\n";
  appendFields(head, req.headers);
  if (!proxyAuth.empty()) head += "Proxy-Authorization: " + proxyAuth + "\r\n";
  // A body of unknown length (contentLength < 0) is sent chunked; a known-length body, or
  // POST/PUT/PATCH with none, gets Content-Length; a GET without body gets neither.
  if (req.body != nullptr && req.contentLength < 0) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (req.body != nullptr || methodExpectsBody(req.method)) {
    head += fmt::format("Content-Length: {}\r\n", req.body != nullptr ? req.contentLength : 0);
  }
  head += "\r\n";
  return head;
}

// Writes the head and streams the body; the head goes out with the first body piece.
Task<base::Error> writeRequest(Stream& stream, ClientRequest& req, const std::string& head) {
  // No body: the head goes out alone in one write.
  if (req.body == nullptr) {
    auto r = co_await stream.writeAll(asio::buffer(head));
    co_return r.ec ? base::errorf("write: {}", r.ec.message()) : base::Error();
  }
  const bool chunked = req.contentLength < 0;
  std::vector<char> buf(bodyChunk);
  bool headSent = false;
  std::int64_t sent = 0;
  for (;;) {
    auto rr = co_await req.body->read(asio::buffer(buf));
    if (rr.n > 0) {
      std::string sizeLine = chunked ? chunkSizeLine(rr.n) : std::string();
      // The head rides only with the first piece; size line and CRLF only when chunked, e.g. 10
      // bytes give head, "a\r\n", the bytes, "\r\n".
      const asio::const_buffer parts[] = {asio::buffer(headSent ? std::string_view() : std::string_view(head)),
                                          asio::buffer(sizeLine), asio::buffer(buf.data(), rr.n),
                                          asio::buffer(chunked ? "\r\n" : "", chunked ? 2 : 0)};
      auto wr = co_await stream.writeAll(parts);
      if (wr.ec) co_return base::errorf("write: {}", wr.ec.message());
      headSent = true;
      sent += static_cast<std::int64_t>(rr.n);
    }
    // A read may return data together with eof, so eof is checked only after that data was
    // written.
    if (rr.ec == asio::error::eof) break;
    if (rr.ec) co_return base::errorf("http: request body read: {}", rr.ec.message());
  }
  // A known length is checked only at the end: ContentLength=100 with 80 bytes sent fails here.
  if (!chunked && sent != req.contentLength) {
    co_return base::errorf("http: ContentLength={} with Body length {}", req.contentLength, sent);
  }
  std::string tail;
  // An empty body never sent the head, so it goes out now with the terminator.
  if (!headSent) tail = head;
  if (chunked) {
    // The last chunk "0\r\n", then the body's trailers, then the blank line that ends the message.
    tail += "0\r\n";
    appendFields(tail, req.body->trailers());
    tail += "\r\n";
  }
  if (!tail.empty()) {
    auto wr = co_await stream.writeAll(asio::buffer(tail));
    if (wr.ec) co_return base::errorf("write: {}", wr.ec.message());
  }
  co_return base::Error();
}

}  // namespace

// The constructor is private, so every transport lives in a shared_ptr, which shared_from_this in
// roundTrip requires.
std::shared_ptr<H1Transport> H1Transport::create(TransportOptions options) {
  return std::shared_ptr<H1Transport>(new H1Transport(std::move(options)));
}

namespace {
// Ids start at 1, so a thread's empty memo, whose transport is 0, never matches any transport.
std::atomic<std::uint64_t> nextTransportId{1};
}  // namespace

H1Transport::H1Transport(TransportOptions options)
    : options_(std::move(options)),
      proxy_(options_.useEnvironmentProxy ? ProxyConfig::fromEnvironment() : ProxyConfig()),
      h2_(std::make_shared<H2ClientPool>()),
      id_(nextTransportId.fetch_add(1, std::memory_order_relaxed)) {}

H1Transport::~H1Transport() = default;

H1Transport::Pool& H1Transport::poolFor(const asio::any_io_executor& ex) {
  const void* key = &asio::query(ex, asio::execution::context);
  // A thread serves one context, so it mostly asks for the same pool again: remembered per thread,
  // the lookup takes no lock. Pools live as long as their transport.
  struct Memo {
    std::uint64_t transport = 0;
    const void* context = nullptr;
    Pool* pool = nullptr;
  };
  thread_local Memo memo;
  if (memo.transport == id_ && memo.context == key) return *memo.pool;
  std::lock_guard lock(poolsMu_);
  // The first request from a context creates its pool under the lock.
  auto& slot = pools_[key];
  if (!slot) slot = std::make_unique<Pool>();
  // The memo holds one entry, so a thread alternating between transports or contexts takes the
  // lock each time.
  memo = Memo{id_, key, slot.get()};
  return *slot;
}

Task<std::pair<base::Error, ClientResponse>> H1Transport::roundTrip(ClientRequest& req) {
  using Out = std::pair<base::Error, ClientResponse>;
  // Keeps the transport, and so its pools, alive across suspensions and inside the response body.
  auto self = shared_from_this();
  const bool https = req.scheme == "https";
  // Upgrade requests stay on HTTP/1.1, since the HTTP/2 exchange refuses them.
  const bool mayUseH2 = https && options_.allowH2 && !req.upgrade;
  if (mayUseH2) {
    if (auto h2 = h2_->find(req.executor, req.authority)) co_return co_await h2RoundTrip(h2, req);
  }

  Pool& pool = poolFor(req.executor);
  std::optional<ProxyTarget> proxy = options_.useEnvironmentProxy ? proxy_.forTarget(req.scheme, req.authority)
                                                                  : std::nullopt;
  // Plain "http" via a proxy connects to the proxy and sends an absolute-form target; "https" via
  // a proxy uses a CONNECT tunnel through spec.proxy instead.
  const bool absoluteForm = proxy && !https;
  // Built in a per-thread buffer: a new string per request only when a connection is dialled.
  thread_local std::string key;
  // For example "https|a.example:443"; the key does not include the proxy.
  key.assign(req.scheme).append("|").append(req.authority);
  std::optional<IdleConn> conn = pool.take(key, options_.idleTimeout);
  if (!conn) {
    std::string connKey = key;  // the per-thread buffer may serve other requests while the dial waits
    DialSpec spec;
    spec.authority = absoluteForm ? proxy->host : req.authority;
    spec.connectTimeout = options_.connectTimeout;
    spec.keepAlive = options_.keepAlive;
    if (https) {
      spec.tls = options_.tls;
      spec.insecureSkipVerify = options_.insecureSkipVerify;
      if (proxy) spec.proxy = proxy;
    }
    auto [err, stream] = co_await dial(req.executor, spec);
    if (err) co_return Out{err, ClientResponse{}};
    // A connection that negotiated "h2" joins the HTTP/2 pool, never this pool.
    if (mayUseH2 && stream->alpn() == "h2") {
      auto h2 = h2_->add(req.executor, req.authority, std::move(stream));
      co_return co_await h2RoundTrip(h2, req);
    }
    // idleSince stays empty here; put sets it when the connection is parked.
    conn = IdleConn{std::move(stream), std::make_unique<ReadBuffer>(), std::move(connKey), {}};
  }

  const std::string head = requestHead(req, absoluteForm, absoluteForm ? proxy->authorization : std::string());
  base::Error err = co_await writeRequest(*conn->stream, req, head);
  // A failed write closes the connection instead of returning it.
  if (err) {
    conn->stream->close();
    co_return Out{err, ClientResponse{}};
  }

  auto parser = std::make_unique<H1Parser<false>>();
  for (;;) {
    // Set on every new parser, including one made after an interim answer: heads above 1 MiB
    // (1048576 bytes) fail.
    parser->header_limit(1 << 20);
    // Tells the parser a HEAD answer has no body whatever its Content-Length says.
    if (req.method == "HEAD") parser->skip(true);
    // Separates "EOF" before any byte of the answer from "unexpected EOF" after part of it
    // arrived; bytes already buffered count as received.
    bool sawBytes = !conn->in->empty();
    for (;;) {
      if (!conn->in->empty()) {
        error_code ec;
        parser->put(*conn->in, ec);
        // Checked before the error, since bytes past the head stay in conn->in for the body
        // reader.
        if (parser->is_header_done()) break;
        if (ec && ec != boost::beast::http::error::need_more) {
          conn->stream->close();
          co_return Out{base::errorf("net/http: malformed HTTP response: {}", ec.message()), ClientResponse{}};
        }
      }
      auto r = co_await conn->stream->readSome(conn->in->prepare());
      if (r.ec) {
        conn->stream->close();
        co_return Out{base::Error::make(r.ec == asio::error::eof ? (sawBytes ? "unexpected EOF" : "EOF")
                                                                  : "read: " + r.ec.message()),
                      ClientResponse{}};
      }
      sawBytes = true;
      conn->in->commit(r.n);
    }
    // Interim answers (100 Continue and the like) are skipped; 101 is final for an upgrade.
    if (parser->status >= 100 && parser->status < 200 && parser->status != 101) {
      // A fresh parser reads the next head; bytes after the interim head stay buffered.
      parser = std::make_unique<H1Parser<false>>();
      continue;
    }
    break;
  }

  ClientResponse resp;
  resp.status = parser->status;
  resp.protoMajor = 1;
  resp.headers = std::move(parser->headers);
  // On 101 the stream and its buffered bytes go to the caller; the body holds an empty IdleConn,
  // so it reads as eof and closes nothing.
  if (parser->status == 101) {
    resp.upgraded = conn->stream;
    resp.upgradedBuffered = conn->in->take();
    resp.body = std::make_unique<H1ClientBody>(self, pool, options_, IdleConn{}, std::move(parser));
    co_return Out{base::Error(), std::move(resp)};
  }
  // -1 means the length is unknown.
  resp.contentLength = parser->content_length() ? static_cast<std::int64_t>(*parser->content_length()) : -1;
  // When the head already completed the message, e.g. a 204 without Content-Length, an unknown
  // length becomes 0.
  if (parser->is_done()) resp.contentLength = resp.contentLength < 0 ? 0 : resp.contentLength;
  // From here the body owns the connection and decides, on release, whether it returns to the
  // pool.
  auto body = std::make_unique<H1ClientBody>(self, pool, options_, std::move(*conn), std::move(parser));
  resp.body = std::move(body);
  co_return Out{base::Error(), std::move(resp)};
}

}  // namespace zav::http
