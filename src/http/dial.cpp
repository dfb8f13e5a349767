/*
 * Opens one client connection: it resolves the host, connects with an optional time limit and sets
 * TCP options. It can then tunnel through an HTTP proxy with CONNECT and run a TLS handshake under
 * its own limit. Each limited step uses a Deadline that closes the socket when the limit passes.
 * The pending operation then fails, and finish() tells that time-out apart from an ordinary error.
 * Error texts take the forms "dial tcp ...", "proxyconnect tcp: ..." or "tls: ...", with the first
 * letter of system messages lowered.
 */
#include "http/dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <netinet/tcp.h>
#include <openssl/err.h>

#include <cctype>

#include "base/strings.h"
#include "base/url.h"
#include "http/h1_parser.h"

namespace zav::http {
namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
using tcp = asio::ip::tcp;

// Runs `onExpiry` if the time limit passes before `finish()`. Both run on the dialling executor, so
// an expiry already queued when the operation completes sees `finished` and leaves the socket alone.
class Deadline {
 public:
  Deadline(asio::any_io_executor ex, std::chrono::milliseconds limit, std::function<void()> onExpiry)
      : state_(std::make_shared<State>(ex)) {
    // A zero or negative limit means no limit: the timer is never armed, and finish() then reports
    // false.
    if (limit.count() <= 0) return;
    state_->timer.expires_after(limit);
    // The handler holds the State by shared_ptr, so the state stays valid even after the Deadline
    // object is gone.
    state_->timer.async_wait([state = state_, onExpiry = std::move(onExpiry)](error_code ec) {
      // A cancelled wait, or an expiry already queued when finish() ran, does nothing.
      if (ec || state->finished) return;
      state->expired = true;
      onExpiry();
    });
  }
  // Ends the race; true when the limit had already passed.
  bool finish() {
    state_->finished = true;
    state_->timer.cancel();
    return state_->expired;
  }

 private:
  struct State {
    explicit State(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    bool expired = false;
    bool finished = false;
  };
  std::shared_ptr<State> state_;
};

void setKeepAlive(tcp::socket& s, std::chrono::seconds period) {
  error_code ec;
  // Nagle's delay is turned off even when keep-alive is not wanted. Every option error here is
  // ignored.
  s.set_option(tcp::no_delay(true), ec);
  if (period.count() <= 0) return;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  // Idle time and probe interval both take the period. For example, 15 s gives a first probe after
  // 15 s of idleness and then one every 15 s.
  int secs = static_cast<int>(period.count());
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

std::string sslErrorText(const error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    char buf[256];
    // Errors in the SSL category carry OpenSSL codes. OpenSSL's bare reason text is preferred,
    // with its full error string as the fallback.
    ERR_error_string_n(static_cast<unsigned long>(ec.value()), buf, sizeof buf);
    std::string reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))
                             ? ERR_reason_error_string(static_cast<unsigned long>(ec.value()))
                             : buf;
    return "tls: " + reason;
  }
  return "tls: " + base::lowerFirst(ec.message());
}

Task<base::Error> connectTunnel(tcp::socket& socket, const std::string& authority, const ProxyTarget& proxy) {
  // The request line and Host both name the final upstream, not the proxy.
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) req += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  req += "\r\n";
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(req), useTuple);
  if (wec) co_return base::errorf("proxyconnect tcp: {}", base::lowerFirst(wec.message()));
  // The socket is moved into a TcpStream to reuse its read path and moved back on every exit, so
  // the caller's socket is usable again afterwards.
  TcpStream view(std::move(socket));
  ReadBuffer in(4096);
  H1Parser<false> parser;
  parser.skip(true);  // a CONNECT answer has no body
  for (;;) {
    auto r = co_await view.readSome(in.prepare());
    if (r.ec) {
      socket = std::move(view.socket());
      co_return base::errorf("proxyconnect tcp: {}", base::lowerFirst(r.ec.message()));
    }
    in.commit(r.n);
    error_code ec;
    parser.put(in, ec);
    // The head is checked before the error, so a complete head ends the loop even if put also
    // reported something.
    if (parser.is_header_done()) break;
    // need_more only means the head is incomplete, so the loop reads again.
    if (ec && ec != boost::beast::http::error::need_more) {
      socket = std::move(view.socket());
      co_return base::errorf("proxyconnect tcp: {}", ec.message());
    }
  }
  socket = std::move(view.socket());
  // Only an exact 200 counts as an open tunnel.
  if (parser.status != 200) co_return base::errorf("proxyconnect tcp: proxy answered {}", parser.status);
  co_return base::Error();
}

}  // namespace

Task<std::pair<base::Error, std::shared_ptr<Stream>>> dial(asio::any_io_executor ex, DialSpec spec) {
  using Out = std::pair<base::Error, std::shared_ptr<Stream>>;
  // With a proxy, the TCP connection goes to the proxy host, while CONNECT and TLS still use
  // spec.authority.
  const std::string& connectTo = spec.proxy ? spec.proxy->host : spec.authority;
  std::string host, port;
  if (!base::splitHostPort(connectTo, host, port)) {
    co_return Out{base::errorf("dial tcp {}: address {}: missing port in address", connectTo, connectTo), nullptr};
  }

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, useTuple);
  // Any resolver error is reported as "no such host".
  if (rec) co_return Out{base::errorf("dial tcp: lookup {}: no such host", host), nullptr};

  tcp::socket socket(ex);
  // The lambda holds the local socket by reference. This works because finish() runs right after
  // the connect, and after that any expiry sees `finished` and leaves the socket alone.
  Deadline connectDeadline(ex, spec.connectTimeout, [&socket] {
    error_code ignored;
    socket.close(ignored);
  });
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, useTuple);
  // Checked before cec: after an expiry the connect fails with the close's error, and that must
  // read as a time-out.
  if (connectDeadline.finish()) co_return Out{base::errorf("dial tcp {}: i/o timeout", connectTo), nullptr};
  if (cec) co_return Out{base::errorf("dial tcp {}: connect: {}", connectTo, base::lowerFirst(cec.message())), nullptr};
  setKeepAlive(socket, spec.keepAlive);

  if (spec.proxy) {
    base::Error tunnel = co_await connectTunnel(socket, spec.authority, *spec.proxy);
    if (tunnel) co_return Out{tunnel, nullptr};
  }
  if (!spec.tls) co_return Out{base::Error(), std::make_shared<TcpStream>(std::move(socket))};

  std::string targetHost, targetPort;
  // TLS names come from the upstream authority even when the connection is tunnelled.
  base::splitHostPort(spec.authority, targetHost, targetPort);
  TlsStream::Inner tls(std::move(socket), *spec.tls);
  error_code addrEc;
  asio::ip::make_address(targetHost, addrEc);
  // SNI is sent only for host names, because an IP literal parses as an address and skips this.
  if (addrEc) SSL_set_tlsext_host_name(tls.native_handle(), targetHost.c_str());
  if (!spec.insecureSkipVerify) {
    tls.set_verify_mode(asio::ssl::verify_peer);
    // With verification on, the certificate must also match targetHost, not just chain to a
    // trusted root.
    tls.set_verify_callback(asio::ssl::host_name_verification(targetHost));
  } else {
    tls.set_verify_mode(asio::ssl::verify_none);
  }
  Deadline handshakeDeadline(ex, spec.tlsHandshakeTimeout, [&tls] {
    error_code ignored;
    tls.lowest_layer().close(ignored);
  });
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, useTuple);
  // As with the connect, the time-out takes precedence over the handshake's own error.
  if (handshakeDeadline.finish()) co_return Out{base::Error::make("net/http: TLS handshake timeout"), nullptr};
  if (hec) {
    long verify = SSL_get_verify_result(tls.native_handle());
    // A failed certificate check is reported with OpenSSL's verify reason instead of the handshake
    // error.
    if (verify != X509_V_OK) {
      co_return Out{base::errorf("tls: failed to verify certificate: {}", X509_verify_cert_error_string(verify)), nullptr};
    }
    co_return Out{base::Error::make(sslErrorText(hec)), nullptr};
  }
  co_return Out{base::Error(), std::make_shared<TlsStream>(std::move(tls))};
}

}  // namespace zav::http
