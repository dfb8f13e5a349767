// HTTP/2 end to end over real sockets: curl against our server (prior knowledge, h2c upgrade, TLS
// with ALPN), and our client against our server.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include <fmt/format.h>

#include "http/dial.h"
#include "http/h1_transport.h"
#include "http/h2_client.h"
#include "http/io_pool.h"
#include "http/server.h"
#include "http/tls.h"
#include "process.h"

namespace zav::http {
namespace {

// Completion token that makes an awaited operation return its error code in a tuple instead of
// throwing, so a cancelled wait can be inspected rather than thrown.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// Body bytes are a pattern of their offset, so either end can check them without a copy.
char patternAt(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4099) % 26); }

// Builds n bytes of the pattern. The i*7 term walks the alphabet in steps of 7 (offset 0 is 'a', 1
// is 'h', 4 is 'c'). The i/4099 term moves the whole sequence one letter further every 4099 bytes,
// so the pattern does not simply repeat every 26 bytes.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = patternAt(i);
  return s;
}

// Where the first byte differs from the pattern, or npos.
std::size_t patternMismatch(std::string_view s) {
  // Compares from offset 0, so the string must hold the pattern from its own start; callers pass a
  // whole body or its leading part.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != patternAt(i)) return i;
  }
  return std::string_view::npos;
}

// Lets a coroutine wait until another one on the same context opens it.
class Gate {
 public:
  // The timer is only a wakeup: it never expires by itself, and open() wakes the waiter by
  // cancelling it.
  explicit Gate(asio::any_io_executor ex) : timer_(ex) {}
  void open() {
    opened_ = true;
    timer_.cancel();
  }
  // False when the waiting task was cancelled.
  Task<bool> wait() {
    // An open() that came before wait() is kept in opened_, so the wait returns at once instead of
    // missing it.
    if (!opened_) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      // Both open() and cancellation of the waiting coroutine end this wait with
      // operation_aborted; only opened_ tells the two apart.
      co_await timer_.async_wait(useTuple);
      if (!opened_) co_return false;
    }
    // The flag is consumed here, so each open() releases one wait and the next wait blocks again.
    opened_ = false;
    co_return true;
  }

 private:
  asio::steady_timer timer_;
  bool opened_ = false;
};

// `total` pattern bytes in reads of up to `chunk`, then `trailers`. With `allowed`, it never runs
// ahead of that many bytes and waits on `gate` for more.
class PatternBody final : public Body {
 public:
  // gate and allowed are left unset here; while gate is null the body streams freely up to total.
  PatternBody(std::size_t total, std::size_t chunk, Headers trailers)
      : total_(total), chunk_(chunk), trailers_(std::move(trailers)) {}

  Task<IoResult> read(asio::mutable_buffer buf) override {
    if (gate != nullptr) {
      // Waits while everything allowed has gone out but not everything in total. For example, with
      // allowed 100000 and sent_ 100000 it waits until the reader raises allowed and opens the
      // gate.
      while (sent_ < total_ && sent_ >= allowed) {
        const bool opened = co_await gate->wait();
        if (!opened) co_return IoResult{asio::error::operation_aborted, 0};
      }
    }
    // The end is a separate read that returns eof and no bytes; the last data read still reports
    // no error.
    if (sent_ == total_) co_return IoResult{asio::error::eof, 0};
    // One read gives the smallest of the caller's buffer, chunk and what is left. For example,
    // with total 6291456, chunk 50000 and a 16384-byte buffer, a read yields 16384 bytes.
    std::size_t n = std::min(std::min(buf.size(), chunk_), total_ - sent_);
    // Never hands out bytes past allowed, so a gated test controls exactly how far the request
    // body has got.
    if (gate != nullptr) n = std::min(n, allowed - sent_);
    auto* out = static_cast<char*>(buf.data());
    // Bytes are the pattern at their absolute offset, so the echoed body can be checked as one
    // pattern from 0.
    for (std::size_t i = 0; i < n; ++i) out[i] = patternAt(sent_ + i);
    sent_ += n;
    co_return IoResult{error_code{}, n};
  }
  const Headers& trailers() const override { return trailers_; }

  // Set by a test after construction; while it is null, allowed is ignored.
  Gate* gate = nullptr;
  // Byte offset the body may reach before it waits on gate; only the test raises it.
  std::size_t allowed = 0;

 private:
  std::size_t total_;
  std::size_t chunk_;
  std::size_t sent_ = 0;
  Headers trailers_;
};

// Gives 1000 bytes, then stalls until its reader is cancelled.
class StallBody final : public Body {
 public:
  Task<IoResult> read(asio::mutable_buffer buf) override {
    if (!first_) {
      first_ = true;
      // The first read fills up to 1000 bytes of 'x', fewer if the buffer is smaller, so the
      // request is under way before the stall.
      std::size_t n = std::min<std::size_t>(1000, buf.size());
      std::memset(buf.data(), 'x', n);
      co_return IoResult{error_code{}, n};
    }
    auto ex = co_await asio::this_coro::executor;
    // A timer at the maximum time point never fires, so only cancellation of this read ends the
    // wait.
    asio::steady_timer never(ex, asio::steady_timer::time_point::max());
    auto [ec] = co_await never.async_wait(useTuple);
    // Records whether the wait ended by cancellation; the test checks this flag once the exchange
    // has returned.
    cancelled = ec == asio::error::operation_aborted;
    co_return IoResult{asio::error::operation_aborted, 0};
  }
  const Headers& trailers() const override { return trailers_; }
  bool cancelled = false;

 private:
  bool first_ = false;
  Headers trailers_;
};

// Everything a test checks about one client exchange: the round-trip error, the head fields, the
// whole body, how the body ended, and the trailers read after it.
struct Exchange {
  base::Error err;
  int status = 0;
  int protoMajor = 0;
  std::int64_t contentLength = 0;
  Headers headers;
  std::string body;
  // Empty when the body ended with eof.
  error_code bodyErr;
  Headers trailers;
};

// Copies the head fields, then drains the body in reads of 20000 bytes; on a round-trip error it
// returns with only err set.
Task<Exchange> readExchange(std::pair<base::Error, ClientResponse> result) {
  Exchange x;
  x.err = result.first;
  if (x.err) co_return x;
  auto& resp = result.second;
  x.status = resp.status;
  x.protoMajor = resp.protoMajor;
  x.contentLength = resp.contentLength;
  x.headers = resp.headers;
  std::vector<char> buf(20000);
  for (;;) {
    auto r = co_await resp.body->read(asio::buffer(buf));
    // Bytes that come with an error are kept too, before the error ends the loop.
    x.body.append(buf.data(), r.n);
    if (r.ec) {
      // eof is the normal end and leaves bodyErr empty; any other code is kept for the test to
      // report.
      if (r.ec != asio::error::eof) x.bodyErr = r.ec;
      break;
    }
  }
  // Trailers are taken only once the body has ended.
  x.trailers = resp.body->trailers();
  co_return x;
}

Task<Exchange> fetch(std::shared_ptr<RoundTripper> tr, ClientRequest req) {
  // req is a copy, so setting its executor to the calling coroutine's executor leaves the caller's
  // request unchanged.
  req.executor = co_await asio::this_coro::executor;
  auto result = co_await tr->roundTrip(req);
  co_return co_await readExchange(std::move(result));
}

// Always a cleartext http request to the loopback address; TLS cases overwrite scheme afterwards.
ClientRequest makeRequest(std::string method, int port, std::string target) {
  ClientRequest req;
  req.method = std::move(method);
  req.scheme = "http";
  req.authority = fmt::format("127.0.0.1:{}", port);
  req.target = std::move(target);
  return req;
}

class H2Test : public ::testing::Test {
 protected:
  // Every test gets the cleartext server; the TLS one starts only in tests that call startTls.
  void SetUp() override { port = start(plain, {}); }

  void TearDown() override {
    for (auto& s : {plain, tls}) {
      // A server that was never started is null and skipped; the others shut down with a zero
      // grace period.
      if (s) s->shutdown(std::chrono::milliseconds(0));
    }
    // The pool stops only after both servers, since it runs their serve tasks.
    pool.stop();
  }

  int start(std::shared_ptr<Server>& server, TlsContextPtr ctx) {
    ServerOptions opts;
    opts.name = "h2-test";
    // Cleartext HTTP/2 (h2c) is turned on only for the server without a TLS context; the TLS
    // server is reached over HTTP/2 through ALPN in these tests.
    opts.h2c = !ctx;
    opts.tls = ctx;
    server = Server::create(pool, opts, [this](Request& req, ResponseWriter& w) { return handle(req, w); });
    // Port 0 lets the system pick a free port, which is read back below.
    if (auto err = server->listen("127.0.0.1:0")) throw std::runtime_error(err.message());
    // serve() runs detached on context 0, the same context run() uses for client tasks.
    asio::co_spawn(pool.at(0), server->serve(), asio::detached);
    return server->localEndpoint().port();
  }

  int startTls() {
    // Writes cert.pem and key.pem into the test's temporary directory.
    zav::testing::makeSelfSignedCert(dir.path());
    auto ctx = makeServerTLS(dir.path() + "/cert.pem", dir.path() + "/key.pem", true);
    if (ctx.err) throw std::runtime_error(ctx.err.message());
    return start(tls, ctx.value);
  }

  // Runs `task` on the client's context; a stuck exchange fails the test instead of hanging it.
  template <class T>
  T run(Task<T> task) {
    auto fut = asio::co_spawn(pool.at(0), std::move(task), asio::use_future);
    // Blocks the test thread until the future is ready or 60 seconds pass.
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("exchange stuck");
    }
    return fut.get();
  }

  // Routes: /echo streams the body back (head first, each piece flushed) and answers the
  // request's trailers in its own; /bytes?n=N sends N pattern bytes; /hold answers the head,
  // then reads until the request body fails and reports how it ended. Every answer says in
  // headers what the server saw.
  Task<void> handle(Request& req, ResponseWriter& w) {
    // Headers are set before writeHeader so that they go out with the head.
    auto& h = w.header();
    h.set("X-Seen-Proto", std::to_string(req.protoMajor));
    h.set("X-Seen-Host", req.host);
    h.set("X-Seen-Path", req.path);
    h.set("X-Seen-Query", req.rawQuery);
    h.set("X-Seen-Length", std::to_string(req.contentLength));
    h.set("X-Seen-Has-Body", req.hasBody ? "1" : "0");
    h.set("X-Seen-Tls", req.tls ? "1" : "0");
    h.set("X-Seen-Remote", req.remoteAddress);
    h.set("X-Seen-Test", std::string(req.headers.value("X-Test")));
    h.set("X-Seen-Host-Field", req.headers.has("Host") ? "1" : "0");
    // Connection-specific: an HTTP/2 peer treats them as malformed, so they must be dropped.
    h.set("Connection", "keep-alive");
    h.set("Keep-Alive", "timeout=5");
    h.set("Transfer-Encoding", "chunked");

    std::vector<char> buf(16384);
    if (req.path == "/echo") {
      // The head is written and flushed before any body is read, so the client gets the answer
      // while it is still sending; the gated streaming test depends on this.
      w.writeHeader(200);
      co_await w.flush();
      std::size_t total = 0;
      for (;;) {
        auto r = co_await req.body->read(asio::buffer(buf));
        if (r.n > 0) {
          total += r.n;
          // Each piece is written and then flushed at once; a write or flush error ends the
          // handler without trailers.
          auto wec = co_await w.write(asio::buffer(buf.data(), r.n));
          if (wec) co_return;
          wec = co_await w.flush();
          if (wec) co_return;
        }
        // eof after the last data is the normal end; any other read error ends the handler with no
        // trailers.
        if (r.ec == asio::error::eof) break;
        if (r.ec) co_return;
      }
      // X-Echo-Bytes counts every request body byte seen; each request trailer comes back under
      // its own name prefixed with X-Echo-.
      w.trailers().add("X-Echo-Bytes", std::to_string(total));
      for (const auto& f : req.body->trailers()) w.trailers().add("X-Echo-" + f.name, f.value);
    } else if (req.path == "/bytes") {
      // The query is expected as n=N; substr(2) drops "n=", so "n=100" gives 100.
      std::size_t n = std::stoul(req.rawQuery.substr(2));
      w.writeHeader(200);
      // Writes in blocks the size of the 16384-byte buffer without flushing; each block holds the
      // pattern at its absolute offset.
      for (std::size_t off = 0; off < n;) {
        std::size_t k = std::min(buf.size(), n - off);
        for (std::size_t i = 0; i < k; ++i) buf[i] = patternAt(off + i);
        auto wec = co_await w.write(asio::buffer(buf.data(), k));
        if (wec) co_return;
        off += k;
      }
    } else if (req.path == "/hold") {
      // Counts handlers still inside /hold; the test thread reads it, so it is atomic.
      ++holding;
      w.writeHeader(200);
      // The head is flushed first, so the client's round trip returns while the request body is
      // still open.
      co_await w.flush();
      error_code end;
      // Any read error, eof included, ends the loop; the tests expect something other than eof
      // here when the stream or the connection dies.
      for (;;) {
        auto r = co_await req.body->read(asio::buffer(buf));
        if (r.ec) {
          end = r.ec;
          break;
        }
      }
      --holding;
      // A promise can be set only once, so each pass through /hold needs a fresh promise from the
      // test.
      holdEnded.set_value(end);
    } else {
      co_await writeSimple(w, 404, "text/plain", "not found\n");
    }
  }

  // One context: servers and clients then go down together, whatever still holds them.
  IoPool pool{1};
  // Holds the TLS certificate and key made by startTls.
  zav::testing::TempDir dir;
  // Null until started; TearDown skips a null server.
  std::shared_ptr<Server> plain, tls;
  int port = 0;
  // Read from the test thread while handlers change it on the pool's context.
  std::atomic<int> holding{0};
  // Fulfilled by /hold with the error that ended its body reads.
  std::promise<error_code> holdEnded;
};

// A head as curl prints it: the status line and lower-cased "name: value" lines up to the body.
struct CurlAnswer {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  // Returns the first field with exactly this name, or "<absent>", so a missing field differs from
  // an empty one.
  std::string value(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return v;
    }
    return "<absent>";
  }
};

// Splits curl -i output at the first blank line: the head comes before it and everything after
// goes to body. With no blank line the answer stays empty.
CurlAnswer parseCurl(const std::string& out) {
  CurlAnswer a;
  auto end = out.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string_view head(out.data(), end);
  a.body = out.substr(end + 4);
  bool first = true;
  while (!head.empty()) {
    auto nl = head.find("\r\n");
    std::string_view line = head.substr(0, nl);
    // The last line has no CRLF after it, so npos leaves an empty head and ends the loop.
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 2);
    if (first) {
      // Only the first line is the status line, such as "HTTP/2 200".
      a.statusLine = trimSpace(line);
      first = false;
      continue;
    }
    auto colon = line.find(':');
    // Lines without a colon after the status line are skipped.
    if (colon == std::string_view::npos) continue;
    // Names are kept as printed, so lookups must use the lower-case form curl shows for HTTP/2;
    // values lose surrounding spaces.
    a.fields.emplace_back(line.substr(0, colon), std::string(trimSpace(line.substr(colon + 1))));
  }
  return a;
}

TEST_F(H2Test, CurlReachesTheServerOverEachWayIntoHttp2) {
  const int tlsPort = startTls();
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string url;
    std::size_t bodySize;
    const char* tls;
  };
  const std::string plainBase = fmt::format("http://127.0.0.1:{}", port);
  // 3 << 20 is 3145728 bytes for the prior-knowledge and ALPN cases.
  const Case cases[] = {
      {"prior knowledge", {"--http2-prior-knowledge"}, plainBase, 3 << 20, "0"},
      // The upgrade request's body is read before the switch, so it stays small.
      {"h2c upgrade", {"--http2"}, plainBase, 1000, "0"},
      {"TLS with ALPN", {"--http2", "-k"}, fmt::format("https://127.0.0.1:{}", tlsPort), 3 << 20, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // --data-binary @- makes curl send its standard input as the body, and runCommand fills that
    // with the pattern; -i puts the head and the trailers into the output.
    std::vector<std::string> argv{"curl", "-sS", "-i", "-H", "X-Test: yes", "--data-binary", "@-"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    argv.push_back(c.url + "/echo?q=1");
    auto r = zav::testing::runCommand(argv, pattern(c.bodySize));
    ASSERT_EQ(r.status, 0);
    // An upgrade answers 101 first, then the real head.
    std::string out = r.out;
    // Drops everything up to the blank line after the 101 head, so parseCurl sees the HTTP/2 head.
    if (out.starts_with("HTTP/1.1 101")) out = out.substr(out.find("\r\n\r\n") + 4);
    auto a = parseCurl(out);
    EXPECT_EQ(a.statusLine, "HTTP/2 200");
    EXPECT_EQ(a.value("x-seen-proto"), "2");
    EXPECT_EQ(a.value("x-seen-host"), c.url.substr(c.url.find("//") + 2));
    EXPECT_EQ(a.value("x-seen-path"), "/echo");
    EXPECT_EQ(a.value("x-seen-query"), "q=1");
    EXPECT_EQ(a.value("x-seen-length"), std::to_string(c.bodySize));
    EXPECT_EQ(a.value("x-seen-has-body"), "1");
    EXPECT_EQ(a.value("x-seen-tls"), c.tls);
    EXPECT_EQ(a.value("x-seen-test"), "yes");
    // No Host field reaches the handler in any of the three ways.
    EXPECT_EQ(a.value("x-seen-host-field"), "0");
    EXPECT_NE(a.value("date"), "<absent>");
    // The handler set Keep-Alive and Connection; over HTTP/2 neither may reach curl.
    EXPECT_EQ(a.value("keep-alive"), "<absent>");
    EXPECT_EQ(a.value("connection"), "<absent>");
    // curl -i prints the trailers after the body.
    const std::string trailer = fmt::format("x-echo-bytes: {}\r\n", c.bodySize);
    // The trailer line follows the body. For the 1000-byte case that is 1000 bytes plus the 20
    // bytes of "x-echo-bytes: 1000\r\n", 1020 in all.
    ASSERT_EQ(a.body.size(), c.bodySize + trailer.size());
    EXPECT_EQ(patternMismatch(std::string_view(a.body).substr(0, c.bodySize)), std::string::npos);
    EXPECT_EQ(a.body.substr(c.bodySize), trailer);
  }
}

TEST_F(H2Test, CurlDownloadsSeveralMegabytesWithALengthForShortAnswers) {
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // Without -i the output is the body alone, so its size and pattern are checked directly.
  auto big = zav::testing::runCommand({"curl", "-sS", "--http2-prior-knowledge", base + "/bytes?n=5000000"});
  ASSERT_EQ(big.status, 0);
  ASSERT_EQ(big.out.size(), 5000000u);
  EXPECT_EQ(patternMismatch(big.out), std::string::npos);

  // A short answer finished by the handler goes out with its length; a HEAD gets the head only.
  auto small = parseCurl(zav::testing::runCommand({"curl", "-sS", "-i", "--http2-prior-knowledge", base + "/bytes?n=100"}).out);
  EXPECT_EQ(small.statusLine, "HTTP/2 200");
  // 100 bytes fit in a single write of the handler's 16384-byte buffer.
  EXPECT_EQ(small.value("content-length"), "100");
  EXPECT_EQ(small.body, pattern(100));
  // -I sends HEAD; the handler still writes 100 bytes, but the test expects an empty body.
  auto head = zav::testing::runCommand({"curl", "-sS", "-I", "--http2-prior-knowledge", base + "/bytes?n=100"});
  ASSERT_EQ(head.status, 0);
  EXPECT_EQ(parseCurl(head.out).statusLine, "HTTP/2 200");
  EXPECT_EQ(parseCurl(head.out).body, "");
}

TEST_F(H2Test, ClientStreamsLargeBodiesAndTrailersBothWays) {
  const int tlsPort = startTls();
  // The cleartext case uses H2CTransport; the TLS case uses H1Transport with allowH2, and the test
  // expects HTTP/2 from it through ALPN.
  auto h2c = std::make_shared<H2CTransport>();
  TransportOptions opts;
  opts.allowH2 = true;
  opts.useEnvironmentProxy = false;
  opts.tls = makeClientTLS(true, true).value;
  // The server's certificate is self-signed, so verification is turned off.
  opts.insecureSkipVerify = true;
  auto alpn = H1Transport::create(opts);

  struct Case {
    const char* name;
    std::shared_ptr<RoundTripper> transport;
    std::string scheme;
    int port;
    bool knownLength;
  };
  const Case cases[] = {
      {"cleartext, unknown length", h2c, "http", port, false},
      {"TLS by ALPN, known length", alpn, "https", tlsPort, true},
  };
  // 6 << 20 is 6291456 bytes, sent in reads of at most 50000.
  constexpr std::size_t size = 6 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers reqTrailers;
    reqTrailers.add("X-Check", "abc");
    PatternBody body(size, 50000, reqTrailers);
    auto req = makeRequest("POST", c.port, "/echo");
    req.scheme = c.scheme;
    req.headers.add("X-Test", "big");
    req.body = &body;
    // -1 sends the body with no declared length, and the server then reports -1 in X-Seen-Length.
    req.contentLength = c.knownLength ? static_cast<std::int64_t>(size) : -1;
    auto x = run(fetch(c.transport, req));
    ASSERT_FALSE(x.err) << x.err.message();
    EXPECT_EQ(x.status, 200);
    EXPECT_EQ(x.protoMajor, 2);
    // The echo answer is streamed without a length, so the client sees -1 even when the request
    // had one.
    EXPECT_EQ(x.contentLength, -1);
    EXPECT_EQ(x.headers.value("X-Seen-Length"), c.knownLength ? std::to_string(size) : "-1");
    EXPECT_EQ(x.headers.value("X-Seen-Tls"), c.scheme == "https" ? "1" : "0");
    EXPECT_EQ(x.headers.value("X-Seen-Test"), "big");
    EXPECT_FALSE(x.bodyErr) << x.bodyErr.message();
    ASSERT_EQ(x.body.size(), size);
    EXPECT_EQ(patternMismatch(x.body), std::string::npos);
    EXPECT_EQ(x.trailers.value("X-Echo-Bytes"), std::to_string(size));
    // The request trailer X-Check is echoed under the lower-case name the server saw, so the
    // expected name is X-Echo-x-check.
    EXPECT_EQ(x.trailers.value("X-Echo-x-check"), "abc");
  }
}

TEST_F(H2Test, ConcurrentExchangesShareOneConnection) {
  auto tr = std::make_shared<H2CTransport>();
  // The first exchange opens the connection; the others then run side by side on it.
  auto first = run(fetch(tr, makeRequest("GET", port, "/bytes?n=10")));
  ASSERT_FALSE(first.err) << first.err.message();
  // Twelve exchanges with sizes of 200000 + i*7919 bytes, from 200000 up to 287109 for i = 11.
  constexpr int n = 12;
  auto all = run([](std::shared_ptr<RoundTripper> tr, int port) -> Task<std::vector<Exchange>> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<Exchange> out(n);
    // left and done live in this coroutine's frame and are shared by plain pointer. All tasks run
    // on the same executor, and the frame stays alive until done.wait() returns.
    int left = n;
    Gate done(ex);
    for (int i = 0; i < n; ++i) {
      auto req = makeRequest("GET", port, fmt::format("/bytes?n={}", 200000 + i * 7919));
      asio::co_spawn(ex,
                     [](std::shared_ptr<RoundTripper> tr, ClientRequest req, Exchange* slot, int* left,
                        Gate* done) -> Task<void> {
                       *slot = co_await fetch(tr, req);
                       // The last exchange to finish opens the gate, so done.wait() returns only
                       // when every slot is filled.
                       if (--*left == 0) done->open();
                     }(tr, req, &out[i], &left, &done),
                     asio::detached);
    }
    co_await done.wait();
    co_return out;
  }(tr, port));
  // The first exchange's remote address joins the set, so a single element means every exchange
  // reported the same remote address.
  std::set<std::string> remotes{std::string(first.headers.value("X-Seen-Remote"))};
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(all[i].err) << all[i].err.message();
    ASSERT_EQ(all[i].body.size(), 200000u + i * 7919);
    EXPECT_EQ(patternMismatch(all[i].body), std::string::npos);
    remotes.insert(std::string(all[i].headers.value("X-Seen-Remote")));
  }
  EXPECT_EQ(remotes.size(), 1u);
}

TEST_F(H2Test, AnswerFlowsWhileTheRequestBodyIsStillBeingSent) {
  auto tr = std::make_shared<H2CTransport>();
  // Eight pieces of 100000 bytes, 800000 in all.
  constexpr std::size_t chunk = 100000, chunks = 8;
  auto x = run([](std::shared_ptr<RoundTripper> tr, int port) -> Task<Exchange> {
    auto ex = co_await asio::this_coro::executor;
    Gate gate(ex);
    Headers trailers;
    trailers.add("grpc-status", "0");
    PatternBody body(chunk * chunks, chunk, trailers);
    body.gate = &gate;
    // Only the first piece may go out before any of the echo has come back.
    body.allowed = chunk;
    auto req = makeRequest("POST", port, "/echo");
    req.body = &body;
    // No declared length for the request body.
    req.contentLength = -1;
    req.executor = co_await asio::this_coro::executor;
    // The head arrives while only the first piece of the request body is out.
    auto [err, resp] = co_await tr->roundTrip(req);
    Exchange x;
    x.err = err;
    if (err) co_return x;
    std::vector<char> buf(16384);
    for (;;) {
      auto r = co_await resp.body->read(asio::buffer(buf));
      x.body.append(buf.data(), r.n);
      // Each piece of the request body goes out only once the previous one came back.
      if (x.body.size() == body.allowed && body.allowed < chunk * chunks) {
        // When the echo reaches allowed, for example 100000 bytes back, the next piece is allowed,
        // up to 800000. If the server held the echo until the request body ended, this would never
        // happen and run() would fail after 60 seconds.
        body.allowed += chunk;
        gate.open();
      }
      if (r.ec) {
        if (r.ec != asio::error::eof) x.bodyErr = r.ec;
        break;
      }
    }
    x.trailers = resp.body->trailers();
    co_return x;
  }(tr, port));
  ASSERT_FALSE(x.err) << x.err.message();
  EXPECT_FALSE(x.bodyErr) << x.bodyErr.message();
  ASSERT_EQ(x.body.size(), chunk * chunks);
  EXPECT_EQ(patternMismatch(x.body), std::string::npos);
  // The request trailer grpc-status comes back under the X-Echo- prefix.
  EXPECT_EQ(x.trailers.value("X-Echo-grpc-status"), "0");
}

TEST_F(H2Test, HandlerEndsWhenItsStreamOrConnectionDies) {
  enum class Cut { resetStream, closeConnection };
  for (Cut cut : {Cut::resetStream, Cut::closeConnection}) {
    SCOPED_TRACE(cut == Cut::resetStream ? "stream reset" : "connection closed");
    // /hold sets the promise once per exchange, so each pass needs a new one.
    holdEnded = std::promise<error_code>();
    auto ended = holdEnded.get_future();
    struct Outcome {
      base::Error err;
      bool bodyCancelled = false;
      error_code readErr;
    };
    auto o = run([](int port, Cut cut) -> Task<Outcome> {
      auto ex = co_await asio::this_coro::executor;
      DialSpec spec;
      spec.authority = fmt::format("127.0.0.1:{}", port);
      // Dials directly and starts an HTTP/2 client on that stream, so the test can close this one
      // connection itself.
      auto [derr, stream] = co_await dial(ex, spec);
      Outcome o;
      if (derr) {
        o.err = derr;
        co_return o;
      }
      auto conn = startH2Client(stream);
      // StallBody sends 1000 bytes and never ends, so the handler stays in /hold until the cut.
      StallBody body;
      auto req = makeRequest("POST", port, "/hold");
      req.body = &body;
      req.contentLength = -1;
      req.executor = ex;
      // The round trip returns once /hold has flushed its head, with the request body still open.
      auto [err, resp] = co_await h2RoundTrip(conn, req);
      o.err = err;
      if (err) co_return o;
      if (cut == Cut::resetStream) {
        // Cancelling the response body is the stream-reset case.
        co_await resp.body->cancel();
      } else {
        // Closing the socket ends the whole connection; the next read of the response body must
        // then fail with something other than eof.
        stream->close();
        char b[16];
        auto r = co_await resp.body->read(asio::buffer(b));
        o.readErr = r.ec;
      }
      // Either way the request body is no longer read once the exchange has returned.
      o.bodyCancelled = body.cancelled;
      co_return o;
    }(port, cut));
    ASSERT_FALSE(o.err) << o.err.message();
    EXPECT_TRUE(o.bodyCancelled);
    if (cut == Cut::closeConnection) {
      EXPECT_TRUE(o.readErr && o.readErr != asio::error::eof);
    }
    // The handler reports how its body reads ended through holdEnded; 30 seconds bounds the wait.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    error_code end = ended.get();
    EXPECT_TRUE(end && end != asio::error::eof) << end.message();
    // holding back at 0 shows that the handler has left /hold.
    EXPECT_EQ(holding.load(), 0);
  }
  // The server goes on serving.
  auto tr = std::make_shared<H2CTransport>();
  auto x = run(fetch(tr, makeRequest("GET", port, "/bytes?n=5")));
  ASSERT_FALSE(x.err) << x.err.message();
  EXPECT_EQ(x.body, pattern(5));
}

}  // namespace
}  // namespace zav::http
