/*
 * Builds and runs one HTTP-family edge listener. Requests pass the token check first, then the
 * upstream-header check, then a reverse proxy whose director rewrites each outgoing request toward
 * the upstream named in its headers. The server gets h2c only without edge TLS and drops a
 * connection's share sessions when it closes. It is shut down with a grace period when the context
 * ends.
 */
#include "edge/http_edge.h"

#include "base/log.h"
#include "edge/qrcode_auth.h"
#include "edge/upstream.h"
#include "base/url.h"
#include "edge/upstream_transport.h"
#include "http/reverse_proxy.h"

namespace zav::edge {
namespace {

std::shared_ptr<http::ReverseProxyConfig> NewHTTPReverseProxy(std::string scheme,
                                                               std::shared_ptr<http::RoundTripper> transport) {
  auto cfg = std::make_shared<http::ReverseProxyConfig>();
  cfg->transport = std::move(transport);
  cfg->director = [scheme](const http::Request& in, http::ClientRequest& out) {
    auto target = ParseUpstreamFromHTTP(out.headers, scheme);
    if (target.err) return;  // no target: the transport refuses it
    out.scheme = target.value.Scheme;
    out.authority = target.value.Host;
    out.host = target.value.Host;
    // Stripping comes only after the target was parsed from these same headers.
    StripUpstreamHeaders(out.headers);
    // The client address is appended exactly once; further incoming values are dropped.
    std::string_view clientIP = in.remoteAddress, port;
    base::splitHostPort(in.remoteAddress, clientIP, port);
    std::string_view prior = out.headers.value("X-Forwarded-For");
    std::string forwarded;
    if (!prior.empty()) forwarded.append(prior).append(", ");
    forwarded.append(clientIP);
    out.headers.set("X-Forwarded-For", std::move(forwarded));
    out.headers.set("X-Forwarded-Proto", in.tls ? "https" : "http");
  };
  // Proxy failures are answered like refused tokens, through writeAuthForbidden, with the error
  // text, or "upstream error" when the error is empty.
  cfg->errorHandler = [](http::ResponseWriter& w, const http::Request&, const base::Error& err) -> http::Task<void> {
    // A named local: GCC 12 destroys a ?: temporary inside a co_await expression twice.
    std::string message = err ? err.message() : "upstream error";
    co_await writeAuthForbidden(w, message);
  };
  return cfg;
}

}  // namespace

http::Handler UpstreamRequiredMiddleware(std::string scheme, http::Handler next) {
  return [scheme = std::move(scheme), next = std::move(next)](http::Request& req,
                                                              http::ResponseWriter& w) -> http::Task<void> {
    // Checked before proxying, so a request without a usable upstream is refused with the parse
    // error's text instead of reaching the director untargeted.
    auto target = ParseUpstreamFromHTTP(req.headers, scheme);
    if (target.err) {
      co_await writeAuthForbidden(w, target.err.message());
      co_return;
    }
    co_await next(req, w);
  };
}

http::Task<base::Error> runHTTP(base::ContextPtr ctx, listeners::Listener listener, EdgeServices services,
                                http::IoPool& pool, HttpEdgeOptions options) {
  const std::string scheme = listeners::UpstreamScheme(listener);
  auto transport = newUpstreamTransport(upstreamTLSConfigFromListener(listener), listener.Name);
  if (transport.err) co_return transport.err;
  auto proxy = NewHTTPReverseProxy(scheme, transport.value);

  // Not a coroutine itself: it hands back the proxy's own, sparing a frame per request.
  http::Handler chain = [proxy](http::Request& req, http::ResponseWriter& w) {
    return http::serveReverseProxy(*proxy, req, w);
  };
  // Wrapping order matters: a request with no token is refused before its upstream headers are
  // even parsed.
  chain = UpstreamRequiredMiddleware(scheme, std::move(chain));
  chain = QRCodeAuthMiddleware(services, std::move(chain));

  const bool edgeTLS = listeners::EdgeTLSEnabled(listener);
  http::ServerOptions opts;
  opts.name = listener.Name;
  opts.headerTimeout = options.headerTimeout;
  opts.h2c = !edgeTLS;
  ShareSessionRegistry* sessions = services.sessions;
  opts.onConnClosed = [sessions](const http::ConnectionPtr& c) {
    if (sessions != nullptr) sessions->UnregisterConn(c);
  };
  if (edgeTLS) {
    auto tls = http::makeServerTLS(listener.TLS->CertFile, listener.TLS->KeyFile, true);
    if (tls.err) co_return tls.err;
    opts.tls = tls.value;
  }
  auto server = http::Server::create(pool, std::move(opts), std::move(chain));

  base::log::printf("[{}] http {} -> kind={} (edge_tls={} upstream_tls={} upstream_scheme={} h2c={})", listener.Name,
                    listener.Listen, listener.UpstreamKind, edgeTLS,
                    listener.UpstreamTLS.has_value() && listener.UpstreamTLS->Enabled, scheme, !edgeTLS);
  // A failed bind returns before the shutdown callback is registered, so nothing is left to
  // remove.
  if (auto err = server->listen(listener.Listen)) co_return err;
  if (options.onListening) options.onListening(server->localEndpoint());

  auto grace = options.shutdownGrace;
  // Cancelling ctx shuts the server down with the grace period.
  auto callback = ctx->onDone([server, grace](const base::Error&) { server->shutdown(grace); });
  base::Error err = co_await server->serve();
  ctx->removeCallback(callback);
  // Cancellation reports ctx's error, not serve's; otherwise serve ended on its own, and the
  // server is still shut down before its error is returned.
  if (ctx->done()) co_return ctx->err();
  server->shutdown(grace);
  co_return err;
}

}  // namespace zav::edge
