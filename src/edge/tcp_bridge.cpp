/*
 * Carries bytes between one client stream and a replaceable upstream stream. Run dials the first
 * upstream and starts upstreamPump detached to copy upstream to client, while it copies client to
 * upstream itself. Both pumps read upstream_ afresh on each pass, so a connection installed by
 * switchOnExecutor is picked up without restarting them. Waiting for a new upstream happens on the
 * changed_ timer, which every state change cancels; each waiter then rechecks closed_ and
 * upstream_ in a loop. finish ends the session, and Run returns only after the detached pump has
 * also ended.
 */
#include "edge/tcp_bridge.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

#include <cctype>

#include "base/log.h"
#include "base/quote.h"
#include "edge/tcp_edge.h"
#include "edge/tcp_sessions.h"
#include "edge/upstream_dial.h"

namespace zav::edge {

namespace asio = boost::asio;
using http::error_code;
using http::Task;

namespace {

constexpr std::size_t copyBufferSize = 32768;
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// An operation on a connection this process had already closed.
bool closedHere(const error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

std::string ioErrorText(const error_code& ec) {
  if (ec == asio::error::eof) return "EOF";
  if (closedHere(ec)) return "use of closed network connection";
  std::string text = ec.message();
  // Otherwise the system message with its first letter lowered, e.g. "Connection reset by peer"
  // becomes "connection reset by peer".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// How a copy loop ended: an I/O error, or the session ended while there was no upstream to use.
struct TCPBridgeSession::PumpEnd {
  error_code ec;
  bool closedPipe = false;

  // closedPipe counts as a failure even without an error code, and its text takes precedence over
  // ec.
  bool failed() const { return ec || closedPipe; }
  bool onClosedConnection() const { return closedHere(ec); }
  std::string text() const { return closedPipe ? "io: read/write on closed pipe" : ioErrorText(ec); }
};

base::Result<std::shared_ptr<const UpstreamDialConfig>> newUpstreamDialConfig(
    const std::optional<listeners::UpstreamTLS>& upTLS, std::chrono::milliseconds dialTimeout) {
  auto cfg = std::make_shared<UpstreamDialConfig>();
  cfg->dialTimeout = dialTimeout;
  // Without TLS enabled the config carries only the timeout, so dialing is plain TCP; keepAlive
  // and clientRecheck keep their defaults.
  if (upTLS && upTLS->Enabled) {
    auto tls = http::makeClientTLS(upTLS->InsecureSkipVerify, false);
    if (tls.err) return tls.err;
    // A raw byte stream names no application protocol.
    SSL_CTX_set_alpn_protos(tls.value->native_handle(), nullptr, 0);
    cfg->tls = tls.value;
    cfg->insecureSkipVerify = upTLS->InsecureSkipVerify;
  }
  return std::shared_ptr<const UpstreamDialConfig>(std::move(cfg));
}

TCPBridgeSession::TCPBridgeSession(TCPSessionRegistry* reg, std::string sessionKey, std::string shareKey,
                                   std::shared_ptr<http::Stream> client, std::string listenerName,
                                   std::shared_ptr<const UpstreamDialConfig> dialer, std::string upstreamAddr,
                                   ClientProbe clientGone)
    : reg_(reg),
      sessionKey_(std::move(sessionKey)),
      shareKey_(std::move(shareKey)),
      client_(std::move(client)),
      listenerName_(std::move(listenerName)),
      dialer_(std::move(dialer)),
      clientGone_(std::move(clientGone)),
      executor_(client_->executor()),
      upstreamAddr_(std::move(upstreamAddr)),
      changed_(executor_, asio::steady_timer::time_point::max()),
      recheck_(executor_),
      clientBuf_(copyBufferSize),
      upstreamBuf_(copyBufferSize) {}

TCPBridgeSession::~TCPBridgeSession() = default;

Task<void> TCPBridgeSession::Run() {
  // The registry gets the shared session at once, so a switch can find it while the first dial is
  // still running.
  auto self = shared_from_this();
  reg_->registerActive(sessionKey_, self);
  // Copied because a switch during the dial may replace upstreamAddr_, and a failure log must name
  // the address actually dialed.
  const std::string firstAddr = upstreamAddr_;
  auto [err, conn] = co_await dialUpstream(firstAddr);
  if (upstream_) {
    // A switch landed while the first dial ran. It is the later request, so its upstream stays and
    // this one goes; either way exactly one upstream is current.
    if (conn) conn->close();
  } else if (err) {
    // From here a switch finds the session over instead of installing a connection nobody closes.
    closed_ = true;
    notifyUpstreamChanged();
    base::log::printf("[edge][listener={}][tcp] connect_fail session={} upstream={} client={} err={}", listenerName_,
                      sessionKey_, base::quote(firstAddr), client_->remoteAddress(), err.message());
    co_await writeTCPError(client_, "upstream_dial_failed: " + err.message());
    finish();
    co_return;
  } else {
    upstream_ = conn;
  }
  base::log::printf("[edge][listener={}][tcp] connect_ok session={} upstream={} edge_peer={} upstream_peer={} share={}",
                    listenerName_, sessionKey_, base::quote(upstreamAddr_), client_->remoteAddress(),
                    upstream_->remoteAddress(), base::quote(shareKey_));

  // Set before spawning so the final wait below cannot miss a pump that has not started yet.
  upstreamPumpRunning_ = true;
  asio::co_spawn(executor_, upstreamPump(self), asio::detached);
  PumpEnd end = co_await pumpClientToUpstream();
  // Ends caused by a close in this process, such as a forced disconnect, are not logged as session
  // ends.
  if (!end.onClosedConnection()) {
    base::log::printf("[edge][listener={}][tcp] session_end session={} err={}", listenerName_, sessionKey_, end.text());
  }
  finish();
  // The upstream pump writes through the (metered) client; it must be done before the caller
  // settles the count.
  while (upstreamPumpRunning_) co_await changed_.async_wait(useTuple);
}

void TCPBridgeSession::finish() {
  // closed_ goes first so any waiter woken by the notify below returns Wake::closed, and a later
  // switch refuses to install.
  closed_ = true;
  // Closing the upstream makes the detached pump's pending read fail, so that pump can finish too.
  if (upstream_) upstream_->close();
  client_->close();
  notifyUpstreamChanged();
  reg_->unregisterActive(sessionKey_);
}

Task<base::Error> TCPBridgeSession::SwitchUpstream(std::string addr) {
  auto self = shared_from_this();
  // The switch is spawned onto the session's executor and awaited, so callers on other threads
  // never touch the session's fields directly.
  co_return co_await asio::co_spawn(executor_, switchOnExecutor(self, std::move(addr)), asio::use_awaitable);
}

Task<base::Error> TCPBridgeSession::switchOnExecutor(std::shared_ptr<TCPBridgeSession> self, std::string addr) {
  auto [err, conn] = co_await self->dialUpstream(addr);
  if (err) {
    if (conn) conn->close();
    co_return base::wrapf(err, "upstream_dial_failed: {}");
  }
  // Checked after the dial because the session may have ended while the dial was in progress.
  if (self->closed_) {
    // Run has closed its last upstream; nothing would close this one.
    conn->close();
    co_return ErrTCPSessionNotConnected;
  }
  std::string from = std::move(self->upstreamAddr_);
  auto old = std::move(self->upstream_);
  self->upstreamAddr_ = addr;
  self->upstream_ = conn;
  // Installed before the old one is closed, so a pump failing on the old one finds the new one.
  if (old) old->close();
  // Wakes both pumps: one parked after a failure on the old connection now finds a different
  // upstream.
  self->notifyUpstreamChanged();
  base::log::printf("[edge][listener={}][tcp] switch_upstream_ok session={} from={} to={} upstream_peer={} share={}",
                    self->listenerName_, self->sessionKey_, base::quote(from), base::quote(addr),
                    conn->remoteAddress(), base::quote(self->shareKey_));
  co_return base::Error();
}

Task<std::pair<base::Error, std::shared_ptr<http::Stream>>> TCPBridgeSession::dialUpstream(std::string addr) {
  http::DialSpec spec;
  spec.authority = std::move(addr);
  // The same limit bounds the connect, the TLS handshake and the whole dial.
  spec.connectTimeout = dialer_->dialTimeout;
  spec.keepAlive = dialer_->keepAlive;
  spec.tls = dialer_->tls;
  spec.insecureSkipVerify = dialer_->insecureSkipVerify;
  spec.tlsHandshakeTimeout = dialer_->dialTimeout;
  co_return co_await dialWithin(std::move(spec), dialer_->dialTimeout);
}

Task<void> TCPBridgeSession::upstreamPump(std::shared_ptr<TCPBridgeSession> self) {
  PumpEnd end = co_await self->pumpUpstreamToClient();
  base::log::printf("[edge][listener={}][tcp] upstream_pump session={} err={}", self->listenerName_,
                    self->sessionKey_, end.text());
  // Cleared and announced so Run's final loop, waiting on changed_, sees that this pump is done.
  self->upstreamPumpRunning_ = false;
  self->notifyUpstreamChanged();
}

Task<TCPBridgeSession::PumpEnd> TCPBridgeSession::pumpClientToUpstream() {
  for (;;) {
    auto r = co_await client_->readSome(asio::buffer(clientBuf_));
    // Bytes read are forwarded before the error is looked at, so data that arrived together with
    // EOF still reaches the upstream.
    if (r.n > 0) {
      PumpEnd end = co_await writeToUpstream(r.n);
      if (end.failed()) co_return end;
    }
    if (r.ec) co_return PumpEnd{r.ec};
  }
}

Task<TCPBridgeSession::PumpEnd> TCPBridgeSession::writeToUpstream(std::size_t n) {
  error_code last;
  bool wrote = false;
  // At most two passes. Example: the write to upstream A fails, the wait sees a switch to B, and
  // the same n bytes are written to B; if that fails too, a second wait follows and the loop ends
  // with B's error. A pass spent waiting for a missing upstream uses up an attempt as well.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto up = upstream_;
    error_code clientErr;
    if (!up) {
      Wake w = co_await waitNextUpstream(true, &clientErr);
      if (w == Wake::clientGone) co_return PumpEnd{clientErr};
      if (w == Wake::closed) co_return PumpEnd{{}, true};
      continue;
    }
    auto r = co_await up->writeAll(asio::const_buffer(clientBuf_.data(), n));
    if (!r.ec) co_return PumpEnd{};
    last = r.ec;
    wrote = true;
    // Waits for an upstream other than the one that just failed; Wake::upstream loops round to
    // retry the same bytes.
    Wake w = co_await waitUpstreamSwitch(up.get(), true, &clientErr);
    if (w == Wake::clientGone) co_return PumpEnd{clientErr};
    if (w == Wake::closed) {
      base::log::printf("[edge][listener={}][tcp] upstream_write_idle session={} upstream={} err={} (wait switch)",
                        listenerName_, sessionKey_, base::quote(upstreamAddr_), ioErrorText(last));
      break;
    }
  }
  // wrote means a write was attempted and failed; without one, both passes were spent waiting,
  // which ends as a closed pipe.
  if (wrote) co_return PumpEnd{last};
  co_return PumpEnd{{}, true};
}

Task<TCPBridgeSession::PumpEnd> TCPBridgeSession::pumpUpstreamToClient() {
  for (;;) {
    auto up = upstream_;
    if (!up) {
      Wake w = co_await waitNextUpstream(false, nullptr);
      if (w != Wake::upstream) co_return PumpEnd{{}, true};
      continue;
    }
    auto r = co_await up->readSome(asio::buffer(upstreamBuf_));
    if (r.n > 0) {
      auto w = co_await client_->writeAll(asio::const_buffer(upstreamBuf_.data(), r.n));
      if (w.ec) co_return PumpEnd{w.ec};
    }
    if (!r.ec) continue;
    // The upstream ended or failed: nothing is said to the client, which waits for a switch.
    Wake w = co_await waitUpstreamSwitch(up.get(), false, nullptr);
    // A new upstream resumes reading; only the session's end gets past here, since this wait does
    // not watch the client.
    if (w == Wake::upstream) continue;
    base::log::printf("[edge][listener={}][tcp] upstream_idle session={} upstream={} err={} (wait switch)",
                      listenerName_, sessionKey_, base::quote(upstreamAddr_), ioErrorText(r.ec));
    co_return PumpEnd{r.ec};
  }
}

Task<TCPBridgeSession::Wake> TCPBridgeSession::waitUpstreamSwitch(const http::Stream* old, bool watchClient,
                                                                  error_code* clientErr) {
  co_return co_await waitFor(old, watchClient, clientErr);
}

Task<TCPBridgeSession::Wake> TCPBridgeSession::waitNextUpstream(bool watchClient, error_code* clientErr) {
  co_return co_await waitFor(nullptr, watchClient, clientErr);
}

// Waits until an upstream other than `notThis` is current or the session ends; the client pump
// also stops waiting when its client is gone, since nothing else would notice then.
Task<TCPBridgeSession::Wake> TCPBridgeSession::waitFor(const http::Stream* notThis, bool watchClient,
                                                       error_code* clientErr) {
  for (;;) {
    // closed_ is checked before upstream_, so a finished session never resumes even if an upstream
    // is still set.
    if (closed_) co_return Wake::closed;
    if (upstream_ && upstream_.get() != notThis) co_return Wake::upstream;
    if (watchClient) {
      if (error_code ec = clientGone_ ? clientGone_() : error_code(); ec) {
        *clientErr = ec;
        co_return Wake::clientGone;
      }
      // With the client watched, the recheck timer cancels changed_ every clientRecheck (50 ms by
      // default), so the probe runs again at that pace even when nothing else changes.
      recheck_.expires_after(dialer_->clientRecheck);
      recheck_.async_wait([weak = weak_from_this()](error_code ec) {
        // An error here means the timer was reset or cancelled; the weak pointer keeps the pending
        // timer from holding the session alive.
        if (ec) return;
        if (auto self = weak.lock()) self->notifyUpstreamChanged();
      });
    }
    // The wake result is ignored; every cause is decided by the checks at the top of the loop.
    co_await changed_.async_wait(useTuple);
  }
}

// Cancelling wakes only the waits already pending on changed_, which is why every waiter rechecks
// state before it waits again.
void TCPBridgeSession::notifyUpstreamChanged() { changed_.cancel(); }

}  // namespace zav::edge
