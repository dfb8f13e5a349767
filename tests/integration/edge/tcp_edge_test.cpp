// The raw TCP edge over real sockets: admission and its error lines, the bridge with live upstream
// switches, metering and forced disconnects, and the upstream ping.
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "edge/tcp_edge.h"
#include "edge/upstream_ping.h"
#include "edge_fixture.h"

namespace zav::edge::testing {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using http::error_code;
namespace ssl = asio::ssl;
using zav::testing::makeSelfSignedCert;

// Polls `pred` every 10 ms until it holds and returns false once the deadline has passed. The
// tests use it for state that other threads change: the edge's executors, the upstream's
// connection threads and the registries.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Counts the entries in /proc/self/fd, which is Linux-only. Every call counts the same way, so
// comparing a later count with a baseline shows whether sockets were left open.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The same seed always gives the same bytes, so a failing payload can be reproduced. Each 32-bit
// draw is cut to its low byte. Zero bytes occur, which is why payloads are held and compared as
// std::string.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A port on which nothing listens.
int closedPort() {
  // The acceptor binds port 0 so the system picks a free port. The acceptor is destroyed on
  // return, so the returned port has no listener when the test dials it.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// An upstream service: greets each connection with its own line, then echoes and records what it
// receives. One thread per connection, so it is independent of the edge's executors.
class TestUpstream {
 public:
  // Binding port 0 lets the system choose, and port() reads the result. The accept thread starts
  // in the body, after every member has been constructed, because acceptLoop uses the acceptor,
  // the mutex and the lists at once.
  explicit TestUpstream(std::string greeting, ssl::context* tls = nullptr, const std::string& host = "127.0.0.1")
      : greeting_(std::move(greeting)), tls_(tls), acceptor_(io_, tcp::endpoint(asio::ip::make_address(host), 0)) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  // Shutting down the listening socket makes the blocking accept fail, so acceptLoop returns. It
  // is joined before connThreads_ is walked, so that list no longer grows. closeAll(false) then
  // ends each serve's read so every connection thread can finish.
  ~TestUpstream() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptThread_.join();
    closeAll(false);
    for (auto& t : connThreads_) t.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port()); }
  // The number of accepted connections whose socket serve has not yet closed. serve lowers it only
  // after close, so 0 means every socket is really closed.
  int open() const { return open_; }
  // The total number of connections ever accepted. It never goes down, so a test can prove that no
  // connection was made.
  int accepted() const { return accepted_; }
  std::string received() const {
    // Connection threads append concurrently, so the copy is taken under the same mutex.
    std::lock_guard lock(mu_);
    return received_;
  }
  // Ends every connection: with a reset, or with an ordinary close.
  void closeAll(bool reset) {
    // reset_ is set under the mutex that serve takes before it reads it. The shut-down read side
    // makes each blocked read_some report the end, so echo returns and serve closes with or
    // without a reset.
    std::lock_guard lock(mu_);
    reset_ = reset;
    for (int fd : live_) ::shutdown(fd, SHUT_RD);
  }

 private:
  // Each accepted socket is counted, its descriptor is recorded in live_ for closeAll, and it is
  // handed to its own thread. The lock taken in the loop body guards live_ and connThreads_
  // against a concurrent closeAll.
  void acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      ++accepted_;
      ++open_;
      std::lock_guard lock(mu_);
      live_.insert(s.native_handle());
      connThreads_.emplace_back([this, s = std::move(s)]() mutable { serve(std::move(s)); });
    }
  }

  // Writes the greeting first, then records each chunk before echoing it back. A test that has
  // seen the echo can therefore rely on received() containing the chunk. The loop stops on any
  // error or on a zero-length read.
  template <class S>
  void echo(S& s) {
    error_code ec;
    asio::write(s, asio::buffer(greeting_), ec);
    char buf[16384];
    while (!ec) {
      std::size_t n = s.read_some(asio::buffer(buf), ec);
      if (n == 0) break;
      {
        std::lock_guard lock(mu_);
        received_.append(buf, n);
      }
      asio::write(s, asio::buffer(buf, n), ec);
    }
  }

  void serve(tcp::socket s) {
    // Taken before anything closes the socket, because live_ is keyed by this number.
    const int fd = s.native_handle();
    if (tls_ != nullptr) {
      // The TLS stream only refers to the socket, which stays owned here, so the single close
      // below ends both. A failed handshake sends no greeting at all.
      ssl::stream<tcp::socket&> t(s, *tls_);
      error_code ec;
      t.handshake(ssl::stream_base::server, ec);
      if (!ec) echo(t);
    } else {
      echo(s);
    }
    std::lock_guard lock(mu_);
    // Erased under the lock before close, so closeAll never shuts down a descriptor number that
    // has been closed and perhaps reused.
    live_.erase(fd);
    if (reset_) {
      error_code ignored;
      // Linger on with a zero timeout makes close abort the connection with a reset instead of a
      // FIN.
      s.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    error_code ignored;
    s.close(ignored);
    --open_;
  }

  std::string greeting_;
  ssl::context* tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<std::thread> connThreads_;
  std::set<int> live_;
  bool reset_ = false;
  std::string received_;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
};

// A listener whose accept queue is full, so a connect to it hangs until room is made: its SYNs are
// dropped and retried about a second later.
class StalledListener {
 public:
  // Binds loopback on a system-chosen port with a backlog of 0, then reads the port back with
  // getsockname. The filler connection is never accepted until makeRoom, so it occupies the queue
  // and later connects stall. Results of the socket calls are not checked.
  StalledListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~StalledListener() {
    // Only descriptors that were actually opened are closed; fillerPeer_ stays -1 unless makeRoom
    // ran.
    for (int fd : {listener_, filler_, fillerPeer_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // Frees the queue: the next retried connect gets through.
  void makeRoom() { fillerPeer_ = ::accept(listener_, nullptr, nullptr); }
  // Accepts the connect that got through and tells whether its dialler closed it again.
  bool nextConnectionIsClosedByPeer(std::chrono::seconds limit) {
    // The same timeout bounds both the accept and the recv. accept returns -1 when nothing arrives
    // in time, giving false.
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return false;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // recv returns 0 only for an orderly close by the dialler. Data (1), a timeout or a reset (-1)
    // all give false.
    ssize_t n = ::recv(fd, &c, 1, 0);
    ::close(fd);
    return n == 0;
  }

 private:
  int listener_ = -1, filler_ = -1, fillerPeer_ = -1, port_ = 0;
};

// A TCP edge client on a private io_context: what arrives is collected in `inbox` whenever the
// client waits, so the test can tell data, an end and silence apart.
class Client {
 public:
  // The connect is synchronous, so a port without a listener throws boost::system::system_error;
  // the listener-stop test relies on that. The handshake runs on the private io_context, and its
  // outcome is left in handshakeError for the test to check. arm() starts the read loop. Reads
  // progress only while runUntil drives io_.
  explicit Client(int port, ssl::context* tls = nullptr, bool handshake = true) {
    tcp::socket s(io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    if (tls != nullptr) {
      tls_.emplace(std::move(s), *tls);
      if (handshake) {
        bool done = false;
        tls_->async_handshake(ssl::stream_base::client, [&](error_code ec) {
          done = true;
          handshakeError = ec;
        });
        runUntil([&] { return done; }, 5s);
      }
    } else {
      tcp_.emplace(std::move(s));
    }
    arm();
  }

  // Reads stay armed while the write is driven, so echoed data keeps draining into the inbox.
  // Without this, a multi-MiB payload echoed back would fill both directions and stall. The
  // ASSERTs return only from send; the calling test goes on with the failure recorded.
  void send(std::string_view data) {
    bool done = false;
    error_code result;
    auto h = [&](error_code ec, std::size_t) {
      done = true;
      result = ec;
    };
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(data), h);
    } else {
      asio::async_write(*tcp_, asio::buffer(data), h);
    }
    ASSERT_TRUE(runUntil([&] { return done; }, 10s)) << "send timed out";
    ASSERT_FALSE(result) << result.message();
  }
  // Waits until `n` bytes have arrived (or the end); takes them out of the inbox.
  std::string take(std::size_t n, std::chrono::milliseconds limit = 5s) {
    // Returns fewer than `n` bytes if the end came first or the limit expired. For example, with
    // an inbox of "A\nxyz", take(2) returns "A\n" and leaves "xyz".
    runUntil([&] { return inbox.size() >= n || ended; }, limit);
    std::string out = inbox.substr(0, std::min(n, inbox.size()));
    inbox.erase(0, out.size());
    return out;
  }
  // Waits for the peer to end the connection; everything that came before stays in the inbox.
  bool waitEnd(std::chrono::milliseconds limit = 5s) {
    return runUntil([&] { return ended; }, limit);
  }
  // Nothing arrives and the connection stays up for `span`.
  bool silentFor(std::chrono::milliseconds span) {
    // Returns early as soon as anything arrives. The result is true only if the whole span passed
    // with an empty inbox and no end, so leftover data from earlier counts as noise.
    runUntil([&] { return !inbox.empty() || ended; }, span);
    return inbox.empty() && !ended;
  }
  // Leaves without a word: a reset instead of an orderly close.
  void vanish() {
    // For TLS this acts on the underlying socket, so no close_notify is sent; linger 0 turns the
    // close into a reset.
    auto& s = tls_ ? tls_->next_layer() : *tcp_;
    error_code ignored;
    s.set_option(asio::socket_base::linger(true, 0), ignored);
    s.close(ignored);
  }
  void close() {
    // Closes the raw socket without a TLS shutdown, which the peer sees as an ordinary FIN.
    error_code ignored;
    (tls_ ? tls_->next_layer() : *tcp_).close(ignored);
  }

  // Filled only by read handlers. Those run only inside runUntil on the test thread, so no lock is
  // needed.
  std::string inbox;
  // Set on any read error: EOF, a reset, a TLS failure or cancellation.
  bool ended = false;
  error_code handshakeError;

 private:
  // Keeps exactly one read outstanding, which is what lets the single buf_ be reused. Bytes
  // delivered alongside an error are kept as well. After an error no new read is armed, so the end
  // is final.
  void arm() {
    auto h = [this](error_code ec, std::size_t n) {
      inbox.append(buf_.data(), n);
      if (ec) {
        ended = true;
        return;
      }
      arm();
    };
    if (tls_) {
      tls_->async_read_some(asio::buffer(buf_), h);
    } else {
      tcp_->async_read_some(asio::buffer(buf_), h);
    }
  }
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // run_one_for leaves the context stopped once it runs out of work, and restart is needed
      // before it can run again.
      io_.restart();
      io_.run_one_for(deadline - now);
    }
    return true;
  }

  asio::io_context io_;
  // Exactly one of tcp_ and tls_ is engaged, chosen by the constructor.
  std::optional<tcp::socket> tcp_;
  std::optional<ssl::stream<tcp::socket>> tls_;
  std::array<char, 65536> buf_{};
};

// Defaults give a plain edge with no upstream TLS and a 2 s upstream dial limit; tests override
// single fields with designated initialisers.
struct EdgeConfig {
  bool edgeTLS = false;
  std::optional<listeners::UpstreamTLS> upstreamTLS = std::nullopt;
  std::chrono::milliseconds dialTimeout = 2s;
};

class TcpEdgeTest : public EdgeTest {
 protected:
  // One self-signed pair serves both as the edge's TLS certificate (by file path) and as the test
  // upstream's certificate (loaded into serverTLS). Clients skip verification because nothing
  // vouches for that certificate.
  void SetUp() override {
    EdgeTest::SetUp();
    makeSelfSignedCert(dir.path());
    cert = dir.path() + "/cert.pem";
    key = dir.path() + "/key.pem";
    serverTLS.use_certificate_chain_file(cert);
    serverTLS.use_private_key_file(key, ssl::context::pem);
    clientTLS.set_verify_mode(ssl::verify_none);
  }
  void TearDown() override {
    EdgeTest::TearDown();
    // The sessions still listed own sockets of the pool's contexts, which must outlive them.
    tcpSessions.reset();
  }

  // Port 0 lets the system pick, and onListening reports the real port through the promise. The
  // promise is shared because the callback is copied into the options and may outlive this frame.
  // The edge's future is kept in `edges`, so a test can collect its result.
  int startTcpEdge(EdgeConfig cfg = {}) {
    listeners::Listener l;
    l.Name = "edge_tcp";
    l.Mode = "tcp";
    l.Listen = "127.0.0.1:0";
    l.UpstreamKind = "tcp";
    if (cfg.edgeTLS) l.TLS = listeners::EdgeTLS{cert, key};
    l.UpstreamTLS = cfg.upstreamTLS;
    EdgeServices services{repo.get(), traffic.get(), &sessions, {}};
    auto bound = std::make_shared<std::promise<int>>();
    TcpEdgeOptions opts;
    opts.dialTimeout = cfg.dialTimeout;
    opts.onListening = [bound](const tcp::endpoint& ep) { bound->set_value(ep.port()); };
    edges.push_back(
        asio::co_spawn(pool->at(1), runTCP(ctx, l, services, tcpSessions.get(), *pool, opts), asio::use_future));
    auto port = bound->get_future();
    // Fails loudly rather than returning a port no one listens on.
    if (port.wait_for(5s) != std::future_status::ready) throw std::runtime_error("tcp edge did not start");
    return port.get();
  }
  // Binds the test's own address (every client here comes from 127.0.0.1).
  std::string registerSession(const std::string& shareKey, const std::string& token, const std::string& upstream) {
    auto k = tcpSessions->CreatePending("127.0.0.1", shareKey, token, upstream);
    if (k.err) throw std::runtime_error(k.err.message());
    return k.value;
  }
  std::string bridge(const std::string& shareKey, const std::string& upstream) {
    // Uses a valid token minted for the same share, so admission passes.
    return registerSession(shareKey, makeShareToken(shareKey), upstream);
  }
  base::Error switchTo(const std::string& sessionKey, const std::string& addr) {
    // Blocks the test thread until the switch coroutine finishes on the pool.
    return switchLater(sessionKey, addr).get();
  }
  std::future<base::Error> switchLater(const std::string& sessionKey, const std::string& addr) {
    // Runs on pool->at(0) and hands back the future, so a test can act while the switch's dial is
    // still pending.
    return asio::co_spawn(pool->at(0), tcpSessions->SwitchUpstream(sessionKey, addr), asio::use_future);
  }
  // Nothing of the share's sessions is left: not on the live list, not under the share.
  bool sessionGone(const std::string& shareKey) {
    // activeCount covers every share, so this also catches leftovers of other shares. It polls
    // because teardown happens on the edge's executors.
    return eventually([&] { return tcpSessions->activeCount() == 0 && sessions.connCount(shareKey) == 0; });
  }

  // Held by pointer so TearDown can destroy it at a chosen moment.
  std::unique_ptr<TCPSessionRegistry> tcpSessions = std::make_unique<TCPSessionRegistry>();
  std::string cert, key;
  ssl::context serverTLS{ssl::context::tls_server};
  ssl::context clientTLS{ssl::context::tls_client};
};

TEST_F(TcpEdgeTest, EveryRefusalIsOneErrorLineAndThenTheEnd) {
  // Two listeners, plain and TLS. The short dial limit keeps the hanging-upstream case under a
  // second.
  int plain = startTcpEdge({.dialTimeout = 300ms});
  int tls = startTcpEdge({.edgeTLS = true, .dialTimeout = 300ms});
  std::string token = makeShareToken("share-a");
  // Creates share-b only so that share-a's token can be presented for an existing, different
  // share.
  makeShareToken("share-b");
  std::string disabled = makeShareToken("share-off");
  // Marks share-off disabled, so its otherwise valid token must be refused.
  ASSERT_FALSE(repo->Update("share-off", 0, std::nullopt, "disabled", "").err);
  std::string quota = makeShareToken("share-full", 1000);
  traffic->Add("share-full", 1000);  // pending, not yet written: admission must count it
  TestUpstream up("A\n");
  StalledListener stalled;
  // A port that was just released, so dialling it is refused.
  std::string refused = "127.0.0.1:" + std::to_string(closedPort());

  struct Case {
    std::string name;
    std::function<void()> setup;
    int port;
    std::string line;
  } cases[] = {
      {"no registration", [] {}, plain, "EDGE_ERROR tcp_session_not_found\n"},
      {"no registration, inside TLS", [] {}, tls, "EDGE_ERROR tcp_session_not_found\n"},
      {"unknown token", [&] { registerSession("share-a", std::string(64, 'f'), up.addr()); }, plain,
       "EDGE_ERROR invalid_token\n"},
      {"token of another share", [&] { registerSession("share-b", token, up.addr()); }, plain,
       "EDGE_ERROR invalid_token\n"},
      {"disabled share", [&] { registerSession("share-off", disabled, up.addr()); }, plain,
       "EDGE_ERROR share 已禁用\n"},
      {"quota used up by pending bytes", [&] { registerSession("share-full", quota, up.addr()); }, tls,
       "EDGE_ERROR share 流量配额已用尽\n"},
      {"no upstream", [&] { registerSession("share-a", token, ""); }, plain, "EDGE_ERROR missing upstream address\n"},
      {"refusing upstream", [&] { registerSession("share-a", token, refused); }, plain,
       "EDGE_ERROR upstream_dial_failed: dial tcp " + refused + ": connect: connection refused\n"},
      {"hanging upstream", [&] { registerSession("share-a", token, stalled.addr()); }, tls,
       "EDGE_ERROR upstream_dial_failed: dial tcp " + stalled.addr() + ": i/o timeout\n"},
  };
  for (const auto& c : cases) {
    // Each case registers its own binding, if any, immediately before its single connection.
    c.setup();
    // TLS-port refusals still complete the handshake, because the error line travels inside TLS.
    Client client(c.port, c.port == tls ? &clientTLS : nullptr);
    ASSERT_FALSE(client.handshakeError) << c.name;
    EXPECT_TRUE(client.waitEnd()) << c.name;
    EXPECT_EQ(client.inbox, c.line) << c.name;
    EXPECT_TRUE(sessionGone("share-a")) << c.name;
  }
  // Every refusal happens before a dial or targets another address, so the live upstream never
  // sees a connection.
  EXPECT_EQ(up.accepted(), 0);
  EXPECT_NE(logs.text().find("[edge][listener=edge_tcp][tcp] auth_fail client=127.0.0.1:"), std::string::npos);
  EXPECT_NE(logs.text().find("err=tcp_session_not_found"), std::string::npos);
  EXPECT_NE(logs.text().find("connect_fail session="), std::string::npos);
  // The share-a token must not appear anywhere in the collected logs.
  EXPECT_EQ(logs.text().find(token), std::string::npos) << "a token reached the log";
}

TEST_F(TcpEdgeTest, CarriesMiBsIntactBothWaysAndChargesBothDirections) {
  struct Case {
    std::string name;
    bool tls;
    std::size_t size;
  } cases[] = {{"plain", false, 3 << 20}, {"TLS on both sides", true, 1 << 20}};
  for (const auto& c : cases) {
    // The upstream certificate is self-signed. These two flags are the pair the TLS-name test
    // shows letting a dial succeed without a trust anchor.
    auto upTLS = c.tls ? std::optional(listeners::UpstreamTLS{true, true}) : std::nullopt;
    int port = startTcpEdge({.edgeTLS = c.tls, .upstreamTLS = upTLS});
    TestUpstream up("A\n", c.tls ? &serverTLS : nullptr);
    std::string shareKey = "share-" + c.name;
    std::string sessionKey = bridge(shareKey, up.addr());

    Client client(port, c.tls ? &clientTLS : nullptr);
    EXPECT_EQ(client.take(2), "A\n") << c.name;
    std::string payload = randomBytes(c.size, 7);
    client.send(payload);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing MiBs of bytes. 20 s allows for
    // the TLS round trip.
    EXPECT_TRUE(client.take(payload.size(), 20s) == payload) << c.name;
    client.close();

    EXPECT_TRUE(sessionGone(shareKey)) << c.name;
    EXPECT_TRUE(eventually([&] { return up.open() == 0; })) << c.name;
    EXPECT_EQ(up.received().size(), payload.size());
    // Charged bytes are the 2-byte greeting plus the payload in each direction. For 1 MiB: 2 + 2 ×
    // 1,048,576 = 2,097,154.
    EXPECT_EQ(usedAfterFlush(shareKey), static_cast<std::int64_t>(2 + 2 * payload.size())) << c.name;
    std::string log = logs.text();
    EXPECT_NE(log.find("connect_ok session=" + sessionKey + " upstream=\"" + up.addr() + "\" edge_peer=127.0.0.1:"),
              std::string::npos);
    EXPECT_NE(log.find("share=\"" + shareKey + "\""), std::string::npos);
    EXPECT_NE(log.find("session_end session=" + sessionKey + " err=EOF"), std::string::npos) << c.name;
    EXPECT_NE(log.find("upstream_pump session=" + sessionKey + " err="), std::string::npos) << c.name;
  }
}

TEST_F(TcpEdgeTest, AnEndedUpstreamLeavesTheClientWaitingSilentlyUntilASwitch) {
  int port = startTcpEdge();
  TestUpstream a("A\n"), b("B\n"), c("C\n");
  std::string sessionKey = bridge("share-a", a.addr());
  Client client(port);
  ASSERT_EQ(client.take(2), "A\n");

  // An orderly upstream close must not end the client; the bridge waits for a switch instead.
  a.closeAll(false);
  EXPECT_TRUE(client.silentFor(300ms));
  ASSERT_FALSE(switchTo(sessionKey, b.addr()));
  EXPECT_EQ(client.take(2), "B\n");
  client.send("hello");
  EXPECT_EQ(client.take(5), "hello");
  EXPECT_EQ(b.received(), "hello");

  // A second switch closes the first replacement.
  ASSERT_FALSE(switchTo(sessionKey, c.addr()));
  EXPECT_EQ(client.take(2), "C\n");
  // Each switch leaves only the newest upstream open: a closed itself, b was closed by the edge,
  // and c holds the one connection.
  EXPECT_TRUE(eventually([&] { return a.open() == 0 && b.open() == 0 && c.open() == 1; }));
  EXPECT_NE(logs.text().find("switch_upstream_ok session=" + sessionKey + " from=\"" + b.addr() + "\" to=\"" +
                             c.addr() + "\" upstream_peer=" + c.addr() + " share=\"share-a\""),
            std::string::npos);

  // The binding keeps its registered upstream for the next connection.
  Client second(port);
  // The switch changed only the live session; a new connection dials the registered upstream
  // again.
  EXPECT_EQ(second.take(2), "A\n");
}

TEST_F(TcpEdgeTest, AChunkRefusedByADeadUpstreamGoesWholeToTheNextOne) {
  int port = startTcpEdge();
  TestUpstream a("A\n"), b("B\n");
  std::string sessionKey = bridge("share-a", a.addr());
  Client client(port);
  ASSERT_EQ(client.take(2), "A\n");

  // A reset this time. After the sleep, writing the chunk to the dead upstream fails.
  a.closeAll(true);
  ASSERT_TRUE(eventually([&] { return a.open() == 0; }));
  std::this_thread::sleep_for(100ms);  // lets the reset land before the chunk is written
  std::string chunk = randomBytes(20000, 3);
  client.send(chunk);
  EXPECT_TRUE(client.silentFor(200ms));
  ASSERT_FALSE(switchTo(sessionKey, b.addr()));
  EXPECT_EQ(client.take(2), "B\n");
  // The refused chunk reaches b in full and in order after b's greeting. None of it went to a.
  EXPECT_TRUE(client.take(chunk.size()) == chunk);
  EXPECT_TRUE(b.received() == chunk);
  EXPECT_EQ(a.received(), "");
}

TEST_F(TcpEdgeTest, AFailedSwitchKeepsTheOldUpstream) {
  int port = startTcpEdge();
  TestUpstream a("A\n");
  std::string sessionKey = bridge("share-a", a.addr());
  Client client(port);
  ASSERT_EQ(client.take(2), "A\n");

  std::string refused = "127.0.0.1:" + std::to_string(closedPort());
  // The message lays out how a refused dial is reported: the code, then "dial tcp", the address
  // and the cause.
  auto err = switchTo(sessionKey, refused);
  EXPECT_EQ(err.message(), "upstream_dial_failed: dial tcp " + refused + ": connect: connection refused");
  client.send("still here");
  EXPECT_EQ(client.take(10), "still here");
  // The original upstream connection is still the only one open.
  EXPECT_EQ(a.open(), 1);

  client.close();
  ASSERT_TRUE(sessionGone("share-a"));
  // Once the connection has ended, the key no longer names a live session.
  EXPECT_TRUE(switchTo(sessionKey, a.addr()).is(ErrTCPSessionNotConnected));
}

TEST_F(TcpEdgeTest, AForcedDisconnectEndsTheSessionWithoutALine) {
  int port = startTcpEdge();
  // The first round disconnects while data can flow; the second does so while both copy loops wait
  // after an upstream reset.
  for (bool waiting : {false, true}) {
    TestUpstream a("A\n");
    std::string shareKey = waiting ? "share-waiting" : "share-flowing";
    std::string sessionKey = bridge(shareKey, a.addr());
    Client client(port);
    ASSERT_EQ(client.take(2), "A\n");
    if (waiting) {
      // Both copy loops now wait for a switch; the disconnect must still reach them.
      a.closeAll(true);
      ASSERT_TRUE(eventually([&] { return a.open() == 0; }));
      std::this_thread::sleep_for(100ms);
      client.send("x");
    }
    // Exactly one session of the share was cut.
    EXPECT_EQ(sessions.DisconnectShare(shareKey), 1u);
    EXPECT_TRUE(client.waitEnd()) << shareKey;
    // Unlike a refusal, a forced disconnect sends no error line.
    EXPECT_EQ(client.inbox, "") << shareKey;
    EXPECT_TRUE(sessionGone(shareKey)) << shareKey;
    EXPECT_TRUE(eventually([&] { return a.open() == 0; }));
    // A forced end is not logged as session_end.
    EXPECT_EQ(logs.text().find("session_end session=" + sessionKey), std::string::npos) << shareKey;
  }
}

TEST_F(TcpEdgeTest, TwoConnectionsUnderOneKeyTheLaterIsSwitchedAndEitherEndUnlistsTheKey) {
  int port = startTcpEdge();
  TestUpstream a("A\n"), b("B\n");
  std::string sessionKey = bridge("share-a", a.addr());
  Client earlier(port);
  ASSERT_EQ(earlier.take(2), "A\n");
  Client later(port);
  ASSERT_EQ(later.take(2), "A\n");

  // Only the later connection moves to b; the earlier one keeps its bridge to a and sees nothing.
  ASSERT_FALSE(switchTo(sessionKey, b.addr()));
  EXPECT_EQ(later.take(2), "B\n");
  EXPECT_TRUE(earlier.silentFor(100ms));

  earlier.close();
  // The earlier connection's end removes the key even though the later connection still runs. The
  // key then reports not connected while that connection keeps its upstream.
  EXPECT_TRUE(eventually([&] { return tcpSessions->activeCount() == 0; }));
  EXPECT_TRUE(switchTo(sessionKey, a.addr()).is(ErrTCPSessionNotConnected));
  later.send("still bridged");
  EXPECT_EQ(later.take(13), "still bridged");
}

// A switch that completes while the first dial is still under way wins; the first dial's late
// connection is closed rather than installed.
TEST_F(TcpEdgeTest, ASwitchDuringTheFirstDialWinsAndTheLateDialIsClosed) {
  // The limit is longer than the roughly one-second SYN retry, so the stalled first dial can still
  // complete after the switch.
  int port = startTcpEdge({.dialTimeout = 4s});
  StalledListener first;
  TestUpstream b("B\n");
  std::string sessionKey = bridge("share-a", first.addr());
  Client client(port);
  // The session counts as active while its first dial still hangs, so a switch can already target
  // it.
  ASSERT_TRUE(eventually([&] { return tcpSessions->activeCount() == 1; }));

  ASSERT_FALSE(switchTo(sessionKey, b.addr()));
  // Only now can the first dial's retried SYN get through; the edge must close that late
  // connection.
  first.makeRoom();
  EXPECT_TRUE(first.nextConnectionIsClosedByPeer(4s));
  EXPECT_EQ(client.take(2), "B\n");
  client.send("ping");
  EXPECT_EQ(client.take(4), "ping");
  EXPECT_EQ(b.open(), 1);
  // The late dial added no second session.
  EXPECT_EQ(tcpSessions->activeCount(), 1u);
}

// A switch whose dial completes after the session ended must not leave its connection behind.
TEST_F(TcpEdgeTest, ASwitchLandingAfterTheEndIsClosedAndReportedNotConnected) {
  int port = startTcpEdge({.dialTimeout = 4s});
  TestUpstream a("A\n");
  StalledListener late;
  std::string sessionKey = bridge("share-a", a.addr());
  Client client(port);
  ASSERT_EQ(client.take(2), "A\n");

  auto pending = switchLater(sessionKey, late.addr());
  // Gives the switch time to start dialling the stalled listener before the client leaves.
  std::this_thread::sleep_for(50ms);  // the switch's dial is under way
  client.close();
  ASSERT_TRUE(sessionGone("share-a"));
  late.makeRoom();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pending.get().is(ErrTCPSessionNotConnected));
  // The switch's late connection is closed once it lands.
  EXPECT_TRUE(late.nextConnectionIsClosedByPeer(4s));
  EXPECT_TRUE(eventually([&] { return a.open() == 0; }));
}

TEST_F(TcpEdgeTest, MisbehavingClientsAndUpstreamsLeaveNothingBehind) {
  int plain = startTcpEdge();
  int tls = startTcpEdge({.edgeTLS = true});
  TestUpstream a("A\n");
  bridge("share-a", a.addr());
  // Taken after both edges, the upstream and the binding exist, so only per-connection descriptors
  // are compared.
  const std::size_t baseline = openDescriptors();

  {  // Connects and says nothing.
    // Each block ends with the Client's destruction, which closes its socket.
    Client c(plain);
    EXPECT_EQ(c.take(2), "A\n");
    EXPECT_TRUE(c.silentFor(100ms));
  }
  EXPECT_TRUE(sessionGone("share-a"));
  {  // Sends binary garbage, which is just bytes to a bridge, then vanishes.
    Client c(plain);
    std::string garbage = randomBytes(5000, 11);
    c.send(garbage);
    // The bridge echoes arbitrary bytes unchanged, with the greeting first.
    EXPECT_TRUE(c.take(2 + garbage.size()) == "A\n" + garbage);
    c.vanish();
  }
  EXPECT_TRUE(sessionGone("share-a"));
  // Each round resets the upstream, so the next round's connection dials a again and receives a
  // fresh greeting.
  for (bool vanish : {false, true}) {  // Leaves while both copy loops wait for a switch.
    Client c(plain);
    EXPECT_EQ(c.take(2), "A\n");
    a.closeAll(true);
    ASSERT_TRUE(eventually([&] { return a.open() == 0; }));
    std::this_thread::sleep_for(100ms);
    c.send("into the void");
    EXPECT_TRUE(c.silentFor(100ms));
    if (vanish) {
      c.vanish();
    } else {
      c.close();
    }
    EXPECT_TRUE(sessionGone("share-a")) << "vanish=" << vanish;
  }
  {  // Speaks plain text to the TLS port.
    // No TLS context is passed, so plain text reaches the TLS port and the edge drops the
    // connection.
    Client c(tls);
    c.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c.waitEnd());
  }
  EXPECT_TRUE(sessionGone("share-a"));
  EXPECT_TRUE(eventually([&] { return a.open() == 0; }));
  // Every socket and thread-held descriptor opened above must be gone again.
  EXPECT_TRUE(eventually([&] { return openDescriptors() == baseline; })) << openDescriptors() << " vs " << baseline;
}

TEST_F(TcpEdgeTest, UpstreamTLSVerifiesTheServerNameTakenFromTheAddress) {
  TestUpstream up("T\n", &serverTLS, "0.0.0.0");
  std::string port = std::to_string(up.port());
  int insecure = startTcpEdge({.upstreamTLS = listeners::UpstreamTLS{true, true}});
  int untrusting = startTcpEdge({.upstreamTLS = listeners::UpstreamTLS{true, false}});
  // The certificate becomes a trust anchor of the listener started while this is set.
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  int trusting = startTcpEdge({.upstreamTLS = listeners::UpstreamTLS{true, false}});
  ::unsetenv("SSL_CERT_FILE");
  std::string token = makeShareToken("share-a");

  struct Case {
    int edge;
    std::string upstream;
    std::string start;  // what the client receives first
  } cases[] = {
      {insecure, "127.0.0.2:" + port, "T\n"},
      {trusting, "localhost:" + port, "T\n"},
      {trusting, "127.0.0.1:" + port, "T\n"},
      {trusting, "127.0.0.2:" + port, "EDGE_ERROR upstream_dial_failed: tls: "},
      {untrusting, "localhost:" + port, "EDGE_ERROR upstream_dial_failed: tls: failed to verify certificate: "},
  };
  for (const auto& c : cases) {
    // Each case registers a fresh binding before its one connection.
    registerSession("share-a", token, c.upstream);
    Client client(c.edge);
    // Only the prefix is compared, so the TLS library's own wording after it is not fixed by the
    // test.
    EXPECT_EQ(client.take(c.start.size()), c.start) << c.upstream;
  }
}

TEST_F(TcpEdgeTest, StoppingTheListenerLeavesBridgedConnectionsRunning) {
  int port = startTcpEdge();
  TestUpstream a("A\n");
  bridge("share-a", a.addr());
  Client client(port);
  ASSERT_EQ(client.take(2), "A\n");

  // Cancelling the fixture context ends the listener's coroutine with ErrCanceled.
  ctx->cancel();
  ASSERT_EQ(edges.back().wait_for(5s), std::future_status::ready);
  auto stopped = edges.back().get();
  // Removed so the fixture does not wait on this future a second time.
  edges.pop_back();
  EXPECT_TRUE(stopped.is(base::ErrCanceled));
  // Nothing listens any more, so a new connect is refused and the Client constructor throws.
  EXPECT_THROW(Client{port}, boost::system::system_error);
  client.send("after stop");
  // The bridge set up before the stop keeps carrying data.
  EXPECT_EQ(client.take(10), "after stop");
}

TEST_F(TcpEdgeTest, PingPutsReachableCandidatesFirstAndReportsFailures) {
  TestUpstream a("A\n"), b("B\n");
  std::string refused = "127.0.0.1:" + std::to_string(closedPort());
  // An IPv4-mapped IPv6 form of a's loopback address.
  std::string mapped = "[::ffff:127.0.0.1]:" + std::to_string(a.port());
  // The padded entry and the plain entry for b yield a single result, so five targets give four
  // results.
  std::vector<std::string> targets = {"nosuch.invalid:80", refused, mapped, " " + b.addr() + " ", b.addr()};
  auto run = asio::co_spawn(pool->at(0), PingUpstreamTargets(ctx, targets, 1s), asio::use_future);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto results = run.get();
  ASSERT_FALSE(results.err);
  ASSERT_EQ(results.value.size(), 4u);
  std::set<std::string> reachable = {results.value[0].Addr, results.value[1].Addr};
  EXPECT_EQ(reachable, (std::set<std::string>{mapped, b.addr()}));
  EXPECT_EQ(results.value[0].Error, "");
  EXPECT_EQ(results.value[1].Error, "");
  // Reachable candidates come first, in order of rising round-trip time.
  EXPECT_LE(results.value[0].RttMs, results.value[1].RttMs);
  EXPECT_EQ(results.value[2], (UpstreamPingResult{refused, 0, "dial tcp " + refused + ": connect: connection refused"}));
  EXPECT_EQ(results.value[3].Addr, "nosuch.invalid:80");
  EXPECT_NE(results.value[3].Error, "");
  EXPECT_EQ(results.value[3].RttMs, 0);
  // Each distinct address was dialled once, and the ping closed its connection again.
  EXPECT_TRUE(eventually([&] { return a.accepted() == 1 && b.accepted() == 1 && a.open() == 0 && b.open() == 0; }));
}

TEST_F(TcpEdgeTest, PingEndsWithItsContext) {
  StalledListener stalled;
  // A child context can be cancelled without stopping the rest of the fixture.
  auto pingCtx = ctx->child();
  std::vector<std::string> targets = {stalled.addr()};
  // The 30 s dial limit would outlast the 5 s wait below, so only cancellation can end the run in
  // time.
  auto run = asio::co_spawn(pool->at(0), PingUpstreamTargets(pingCtx, targets, 30s), asio::use_future);
  std::this_thread::sleep_for(50ms);
  pingCtx->cancel();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  auto results = run.get();
  ASSERT_EQ(results.value.size(), 1u);
  // Cancellation is reported per target as an error in the result, and the run itself returns
  // normally.
  EXPECT_EQ(results.value[0].Error, "dial tcp " + stalled.addr() + ": operation was canceled");
}

}  // namespace
}  // namespace zav::edge::testing
