/*
 * Implements the shared edge-test fixture: a fresh store and repository in a temporary directory,
 * a traffic buffer over that repository, a two-thread IoPool, and an origin server whose routes
 * each exercise one proxy behaviour. Servers and edges bind ephemeral ports and report them back.
 * Tests then create shares and tokens through the repository, and read charged traffic after
 * flushing the buffer. TearDown cancels the shared context, waits for every edge coroutine, shuts
 * the origin down at once, and only then stops the pool.
 */
#include "edge_fixture.h"

#include <boost/asio/use_future.hpp>

#include "share/share_key.h"

namespace zav::edge::testing {

int startServer(http::IoPool& pool, const std::shared_ptr<http::Server>& server) {
  // listen runs before serve so that localEndpoint already holds the kernel-chosen port. serve
  // then runs detached on thread 0, and a failed listen throws out of the test.
  if (auto err = server->listen("127.0.0.1:0")) throw std::runtime_error(err.message());
  asio::co_spawn(pool.at(0), server->serve(), asio::detached);
  return server->localEndpoint().port();
}

namespace {

// Reads until read reports any error code, end of body included. The bytes of that last read are
// appended before the check, so none are lost.
http::Task<std::string> readAll(http::Body& body) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto r = co_await body.read(asio::buffer(buf));
    out.append(buf, r.n);
    if (r.ec) break;
  }
  co_return out;
}

}  // namespace

std::shared_ptr<http::Server> makeOrigin(http::IoPool& pool, http::TlsContextPtr tls) {
  http::ServerOptions opts;
  opts.name = "origin";
  opts.tls = std::move(tls);
  return http::Server::create(pool, opts, [](http::Request& r, http::ResponseWriter& w) -> http::Task<void> {
    // The whole request body is drained before routing, on every route.
    std::string body = co_await readAll(*r.body);
    if (r.path == "/echo") {
      co_await http::writeSimple(w, 200, "application/octet-stream", body);
    } else if (r.path == "/bytes") {
      // substr(2) skips "n=". For "/bytes?n=99992" this yields 99992; any other query shape makes
      // stoul throw.
      std::size_t n = std::stoul(r.rawQuery.substr(2));
      std::string chunk(4096, 'x');
      w.writeHeader(200);
      // Each write is at most 4096 bytes, and the last one carries the rest. For n = 99,992 that
      // is 24 full writes (98,304 bytes) plus 1,688, and the loop stops at the first failed write.
      for (std::size_t sent = 0; sent < n; sent += chunk.size()) {
        auto failed = co_await w.write(asio::buffer(chunk.data(), std::min(chunk.size(), n - sent)));
        if (failed) co_return;
      }
    } else if (r.path == "/headers") {
      // The two has() results are summed, so upstream_headers is 0 when the edge stripped both
      // routing headers, 1 when it stripped one, and 2 when it stripped neither.
      std::string seen = "host=" + r.host + "\nxff=" + std::string(r.headers.value("X-Forwarded-For")) +
                         "\nxfp=" + std::string(r.headers.value("X-Forwarded-Proto")) +
                         "\nupstream_headers=" + std::to_string(r.headers.has("X-ZAV-Upstream-IP") +
                                                                r.headers.has("X-ZAV-Upstream-Port")) +
                         "\ntoken_forwarded=" + std::to_string(r.headers.has("X-ZAV-Token")) + "\nquery=" +
                         r.rawQuery + "\nproto=" + r.proto() + "\n";
      co_await http::writeSimple(w, 200, "text/plain", seen);
    } else if (r.path == "/cut") {
      // Announces more than it sends, then drops the connection.
      w.header().set("Content-Length", "100000");
      w.writeHeader(200);
      co_await w.write(asio::buffer(std::string(1000, 'c')));
      // Flushing before abort puts the 1000 bytes on the wire, so the client sees a partial body
      // and then a dropped connection.
      co_await w.flush();
      w.abort();
    } else if (r.path == "/stream") {
      w.writeHeader(200);
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // This loop ends only when a write or flush fails, which happens once the client side is
      // gone.
      for (;;) {
        auto failed = co_await w.write(asio::buffer(std::string_view("tick\n")));
        if (!failed) failed = co_await w.flush();
        if (failed) co_return;
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
      }
    } else {
      co_await http::writeSimple(w, 404, "text/plain", "no such origin route\n");
    }
  });
}

// Setup order follows dependency: the store before the repository that uses its database, and the
// repository before the traffic buffer that holds a pointer to it. The origin is started here so
// every test has it.
void EdgeTest::SetUp() {
  auto opened = store::Store::Open(dir.path() + "/data");
  ASSERT_FALSE(opened.err) << opened.err.message();
  store = std::move(opened.value);
  repo = std::make_unique<share::Repository>(store->DB());
  traffic = std::make_unique<share::TrafficBuffer>(repo.get());
  pool = std::make_unique<http::IoPool>(2);
  ctx = base::Context::background();
  origin = makeOrigin(*pool);
  originPort = startServer(*pool, origin);
}

// The edges are waited for before the origin shuts down and the pool stops, so no edge coroutine
// is left running on a stopped pool.
void EdgeTest::TearDown() {
  ctx->cancel();
  for (auto& e : edges) e.wait();
  origin->shutdown(std::chrono::milliseconds(0));
  pool->stop();
}

// Builds an http-mode listener on an ephemeral port. onListening fulfils the promise with the
// bound port, and the promise is held through a shared_ptr so the callback's copy keeps it alive.
// The caller waits up to 5 s for the port and throws if the edge never binds.
int EdgeTest::startEdge(const std::string& kind, std::optional<listeners::EdgeTLS> tls,
                        std::optional<listeners::UpstreamTLS> upstreamTLS, std::chrono::milliseconds headerTimeout) {
  listeners::Listener l;
  l.Name = "edge_" + kind;
  l.Mode = "http";
  l.Listen = "127.0.0.1:0";
  l.UpstreamKind = kind;
  l.TLS = std::move(tls);
  l.UpstreamTLS = std::move(upstreamTLS);
  EdgeServices services{repo.get(), traffic.get(), &sessions, {}};
  auto bound = std::make_shared<std::promise<int>>();
  HttpEdgeOptions opts;
  opts.shutdownGrace = std::chrono::milliseconds(100);
  opts.headerTimeout = headerTimeout;
  opts.onListening = [bound](const asio::ip::tcp::endpoint& ep) { bound->set_value(ep.port()); };
  // The future is kept so TearDown can wait for this edge to finish.
  edges.push_back(asio::co_spawn(pool->at(1), runHTTP(ctx, l, services, *pool, opts), asio::use_future));
  auto port = bound->get_future();
  if (port.wait_for(std::chrono::seconds(5)) != std::future_status::ready) throw std::runtime_error("edge did not start");
  return port.get();
}

// The share is created active, with quota `total` and no expiry. The token is then minted with the
// share's own token_key.
std::string EdgeTest::makeShareToken(const std::string& key, std::int64_t total, const std::string& owner) {
  auto created = repo->Create(key, 0, total, std::nullopt, "active", "");
  if (created.err) throw std::runtime_error(created.err.message());
  auto token = repo->MintToken(key, created.value.TokenKey, owner);
  if (token.err) throw std::runtime_error(token.err.message());
  return token.value;
}

// FlushAll first moves buffered bytes into the store, so the stored value is the full count. The
// result is -1 when the share cannot be read.
std::int64_t EdgeTest::usedAfterFlush(const std::string& key) {
  traffic->FlushAll();
  auto s = repo->GetByKey(key);
  return s.err ? -1 : s.value.UsedTraffic;
}

}  // namespace zav::edge::testing
