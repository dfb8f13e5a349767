/*
 * Accepts TCP edge connections for one listener and hands each admitted one to a TCPBridgeSession.
 * runTCP builds a TcpEdgeEnv shared by every connection, then spawns TCPBridge for each accepted
 * socket on the next I/O context of the pool. TCPBridge optionally wraps the socket in
 * ServerTlsStream and admits the client by its address through authenticateTCPClient. A refusal is
 * answered with one EDGE_ERROR line from writeTCPError; otherwise the connection is metered or
 * registered for its share, bridged, and unregistered afterwards.
 */
#include "edge/tcp_edge.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cctype>

#include "base/log.h"
#include "base/strings.h"
#include "edge/tcp_bridge.h"
#include "http/server.h"
#include "http/stream_connection.h"
#include "share/repository.h"
#include "share/share_validate.h"
#include "share/traffic_buffer.h"

namespace zav::edge {

namespace asio = boost::asio;
using asio::ip::tcp;
using http::error_code;
using http::IoResult;
using http::Task;

namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
// Accepted connections probe an idle peer as the platform's listeners do by default, so a client
// that vanished without a word is noticed.
constexpr int clientKeepAliveSeconds = 15;

// Server-side TLS whose handshake runs on the first read or write, so that an error line written
// before anything was read still travels inside TLS, and admission needs nothing from the client.
class ServerTlsStream final : public http::Stream {
 public:
  // The peer address is read before the socket is moved into the TLS stream; handshakeDone_
  // expires at the latest possible time, so waits on it end only by cancellation.
  ServerTlsStream(tcp::socket socket, asio::ssl::context& ctx)
      : remote_(peerOf(socket)), stream_(std::move(socket), ctx),
        handshakeDone_(stream_.get_executor(), asio::steady_timer::time_point::max()) {}

  asio::any_io_executor executor() override { return stream_.get_executor(); }
  Task<IoResult> readSome(asio::mutable_buffer buf) override {
    error_code failed = co_await handshake();
    if (failed) co_return IoResult{failed, 0};
    auto [ec, n] = co_await stream_.async_read_some(buf, useTuple);
    // A peer that closes without a TLS close_notify reads as a plain end of stream rather than an
    // error.
    if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
    co_return IoResult{ec, n};
  }
  using Stream::writeAll;
  Task<IoResult> writeAll(std::span<const asio::const_buffer> bufs) override {
    error_code failed = co_await handshake();
    if (failed) co_return IoResult{failed, 0};
    auto [ec, n] = co_await asio::async_write(stream_, bufs, useTuple);
    co_return IoResult{ec, n};
  }
  void close() override {
    error_code ec;
    // Only the TCP socket is shut down and closed; no TLS close_notify is sent.
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    stream_.lowest_layer().close(ec);
  }
  bool isOpen() const override { return stream_.lowest_layer().is_open(); }
  std::string remoteAddress() const override { return remote_; }
  bool isTLS() const override { return true; }

 private:
  enum class State { idle, running, done, failed };

  static std::string peerOf(const tcp::socket& s) {
    error_code ec;
    auto ep = s.remote_endpoint(ec);
    return ec ? std::string() : http::formatEndpoint(ep);
  }

  // The first caller runs it; a concurrent reader or writer waits for its outcome.
  Task<error_code> handshake() {
    while (state_ == State::running) co_await handshakeDone_.async_wait(useTuple);
    // Later callers reuse the outcome: after a failure every read and write returns that same
    // handshake error without trying again.
    if (state_ == State::done) co_return error_code();
    if (state_ == State::failed) co_return handshakeError_;
    state_ = State::running;
    auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, useTuple);
    state_ = ec ? State::failed : State::done;
    handshakeError_ = ec;
    // Wakes every caller parked in the wait loop above; they then see done or failed.
    handshakeDone_.cancel();
    co_return ec;
  }

  std::string remote_;
  asio::ssl::stream<tcp::socket> stream_;
  asio::steady_timer handshakeDone_;
  State state_ = State::idle;
  error_code handshakeError_;
};

void prepareClientSocket(tcp::socket& s) {
  error_code ec;
  // Option errors are ignored, and the socket is used without them. Both the idle time and the
  // probe interval are 15 seconds.
  s.set_option(tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int secs = clientKeepAliveSeconds;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Whether the client behind `fd` has hung up, judged without reading: a peer that shut down its
// sending side counts as gone even with unread bytes queued, as the bridge would end on that EOF.
TCPBridgeSession::ClientProbe makeClientProbe(std::weak_ptr<http::Stream> raw, int fd) {
  return [raw = std::move(raw), fd]() -> error_code {
    auto stream = raw.lock();
    // Checked first: once closed here the descriptor number may already belong to someone else.
    if (!stream || !stream->isOpen()) return asio::error::bad_descriptor;
    pollfd p{fd, POLLRDHUP, 0};
    // Zero timeout, so poll only looks; no ready event, or a poll failure, counts as still
    // connected.
    if (::poll(&p, 1, 0) != 1) return {};
    // Example: a reset peer gives POLLERR or POLLHUP and reads as connection_reset; a peer that
    // only shut down its sending side gives POLLRDHUP and reads as eof.
    if (p.revents & (POLLERR | POLLHUP)) return asio::error::connection_reset;
    if (p.revents & POLLRDHUP) return asio::error::eof;
    return {};
  };
}

struct TcpEdgeEnv {
  std::string listenerName;
  EdgeServices services;
  TCPSessionRegistry* tcpSessions = nullptr;
  std::shared_ptr<const UpstreamDialConfig> dialer;
  http::TlsContextPtr edgeTLS;
};

Task<void> TCPBridge(std::shared_ptr<const TcpEdgeEnv> env, tcp::socket socket) {
  prepareClientSocket(socket);
  // Taken before the socket is moved into its stream, for the client probe below.
  const int fd = socket.native_handle();
  std::shared_ptr<http::Stream> raw;
  if (env->edgeTLS) {
    raw = std::make_shared<ServerTlsStream>(std::move(socket), *env->edgeTLS);
  } else {
    raw = std::make_shared<http::TcpStream>(std::move(socket));
  }
  const std::string remote = raw->remoteAddress();
  const std::string& name = env->listenerName;

  // Admission looks only at the client's address; nothing is read from the connection, so a TLS
  // client's handshake has not started yet.
  auto admitted = authenticateTCPClient(remote, env->services.repo, env->services.traffic, env->tcpSessions);
  if (admitted.err) {
    std::string code;
    if (admitted.err.is(ErrTCPSessionNotFound)) {
      base::log::printf("[edge][listener={}][tcp] auth_fail client={} err=tcp_session_not_found", name, remote);
      code = "tcp_session_not_found";
    } else {
      base::log::printf("[edge][listener={}][tcp] auth_fail client={} err={}", name, remote, admitted.err.message());
      // An unknown token is reported as invalid_token; any other refusal sends its own message as
      // the code.
      code = admitted.err.is(share::ErrTokenNotFound) ? "invalid_token" : admitted.err.message();
    }
    co_await writeTCPError(raw, std::move(code));
    co_return;
  }
  TCPAdmission a = std::move(admitted.value);
  // authenticateTCPClient without a repository or session registry admits with every field empty,
  // which ends here with "missing upstream address".
  if (a.upstream.empty()) {
    base::log::printf("[edge][listener={}][tcp] auth_fail client={} err=missing upstream", name, remote);
    co_await writeTCPError(raw, "missing upstream address");
    co_return;
  }

  // The raw connection is what a forced disconnect closes and what the share's list holds.
  auto conn = std::make_shared<http::StreamConnection>(raw);
  std::shared_ptr<http::Stream> client = raw;
  std::shared_ptr<SessionMeter> meter;
  ShareSessionRegistry* sessions = env->services.sessions;
  // With a traffic buffer and a share, the bridge's client stream comes from the meter's wrapConn;
  // without a buffer the connection is registered with the share registry here instead.
  if (env->services.traffic != nullptr && !a.shareKey.empty()) {
    meter = std::make_shared<SessionMeter>(env->services, a.shareKey, a.owner, conn);
    meter->startPeriodicSync(raw->executor());
    client = meter->wrapConn(conn, raw);
  } else if (sessions != nullptr && !a.shareKey.empty()) {
    sessions->Register(a.shareKey, conn, a.owner);
  }

  auto session = std::make_shared<TCPBridgeSession>(env->tcpSessions, a.sessionKey, a.shareKey, client, name,
                                                    env->dialer, a.upstream, makeClientProbe(raw, fd));
  co_await session->Run();
  // finalize runs after Run, which waits for both pumps, so no copy is still writing through the
  // wrapped client.
  if (meter) meter->finalize();
  // Harmless for a connection that was never registered, since UnregisterConn returns on an
  // unknown connection.
  if (sessions != nullptr) sessions->UnregisterConn(conn);
}

}  // namespace

base::Result<TCPAdmission> authenticateTCPClient(const std::string& remoteAddr, share::Repository* repo,
                                                 share::TrafficBuffer* traffic, TCPSessionRegistry* tcpSessions) {
  if (repo == nullptr || tcpSessions == nullptr) return TCPAdmission{};
  // The client is recognised by the TCP session bound to the IP taken from its address; no binding
  // means tcp_session_not_found.
  auto binding = tcpSessions->LookupByIP(ClientIPFromAddr(remoteAddr));
  if (!binding) return ErrTCPSessionNotFound;
  auto resolved = repo->ResolveToken(binding->token);
  if (resolved.err) return resolved.err;
  // The binding's token must still resolve to the same share it was bound with; otherwise it is
  // treated as an unknown token.
  if (resolved.value.shareKey != binding->shareKey) return share::ErrTokenNotFound;
  if (traffic != nullptr) {
    // Traffic pending in the buffer is added to the usability check, and a share the check refuses
    // is not admitted; without a buffer the check is skipped.
    if (auto err = share::ValidateShareUsableWithExtra(*resolved.value.share, traffic->Pending(resolved.value.shareKey))) {
      return err;
    }
  }
  return TCPAdmission{binding->sessionKey, resolved.value.shareKey, resolved.value.owner, binding->token,
                      binding->upstream};
}

Task<void> writeTCPError(std::shared_ptr<http::Stream> conn, std::string code) {
  // The deadline closes the connection if writing the line takes longer than tcpErrorWriteLimit;
  // the handler holds conn, so the stream lives until it runs.
  asio::steady_timer deadline(conn->executor(), tcpErrorWriteLimit);
  deadline.async_wait([conn](error_code ec) {
    if (!ec) conn->close();
  });
  // The line is "EDGE_ERROR " plus the code and a newline, e.g. "EDGE_ERROR invalid_token\n".
  std::string line = "EDGE_ERROR " + code + "\n";
  co_await conn->writeAll(asio::buffer(line));
  // Cancelling makes the handler run with an error, so it does not close; the connection is closed
  // here in either case.
  deadline.cancel();
  conn->close();
}

Task<base::Error> runTCP(base::ContextPtr ctx, listeners::Listener listener, EdgeServices services,
                         TCPSessionRegistry* tcpSessions, http::IoPool& pool, TcpEdgeOptions options) {
  auto env = std::make_shared<TcpEdgeEnv>();
  env->listenerName = listener.Name;
  env->services = services;
  env->tcpSessions = tcpSessions;
  const bool edgeTLS = listeners::EdgeTLSEnabled(listener);
  if (edgeTLS) {
    auto tls = http::makeServerTLS(listener.TLS->CertFile, listener.TLS->KeyFile, false);
    if (tls.err) co_return tls.err;
    // A raw byte stream names no application protocol.
    SSL_CTX_set_alpn_select_cb(tls.value->native_handle(), nullptr, nullptr);
    env->edgeTLS = tls.value;
  }
  // A bad certificate or upstream TLS setup returns before the port is opened.
  auto dialer = newUpstreamDialConfig(listener.UpstreamTLS, options.dialTimeout);
  if (dialer.err) co_return dialer.err;
  env->dialer = dialer.value;

  auto ex = co_await asio::this_coro::executor;
  auto listening = http::listenTCP(ex, listener.Listen);
  if (listening.err) co_return listening.err;
  std::shared_ptr<tcp::acceptor> acceptor = std::move(listening.value);
  base::log::printf("[{}] tcp {} -> kind={} (edge_tls={} upstream_tls={})", listener.Name, listener.Listen,
                    listener.UpstreamKind, edgeTLS, listener.UpstreamTLS.has_value() && listener.UpstreamTLS->Enabled);
  error_code epErr;
  const auto local = acceptor->local_endpoint(epErr);
  // onListening receives the actual bound endpoint; if local_endpoint failed, epErr is ignored and
  // a default endpoint is passed.
  if (options.onListening) options.onListening(local);

  // The acceptor belongs to this coroutine's executor, so it is closed there.
  auto callback = ctx->onDone([acceptor, ex](const base::Error&) {
    // Posting runs the close on the acceptor's executor, which ends the pending accept with an
    // error.
    asio::post(ex, [acceptor] {
      error_code ignored;
      acceptor->close(ignored);
    });
  });
  base::Error acceptErr;
  for (;;) {
    // Each accepted socket is placed on the next I/O context of the pool, and its bridge runs
    // there.
    auto& io = pool.next();
    auto [ec, socket] = co_await acceptor->async_accept(io, useTuple);
    if (ec) {
      // A close by this process reads as "use of closed network connection"; other errors keep
      // their message with the first letter lowered.
      const bool closedByUs = ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
      acceptErr = base::errorf("accept tcp {}: {}", http::formatEndpoint(local),
                               closedByUs ? "use of closed network connection" : base::lowerFirst(ec.message()));
      break;
    }
    // Detached: runTCP never waits for bridges, which keep env alive through their shared pointer.
    asio::co_spawn(io, TCPBridge(env, std::move(socket)), asio::detached);
  }
  // The callback is removed before the acceptor is closed here, also covering a loop that ended on
  // its own accept error.
  ctx->removeCallback(callback);
  error_code ignored;
  acceptor->close(ignored);
  // When the context has ended, its error is returned; otherwise the accept error ends the
  // listener.
  if (ctx->done()) co_return ctx->err();
  co_return acceptErr;
}

}  // namespace zav::edge
