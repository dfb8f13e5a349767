/*
 * Builds the round tripper that an HTTP-family listener uses to reach its upstreams. The
 * listener's TLS settings and kind pick an inner transport, which is wrapped in
 * upstreamRoundTripper. The wrapper refuses requests with no authority and passes all others to
 * the inner transport. It then logs one line per exchange with the listener name, the client
 * protocol label and the path.
 */
#include "edge/upstream_transport.h"

#include "base/log.h"
#include "edge/upstream.h"
#include "http/h1_transport.h"
#include "http/h2_client.h"
#include "http/tls.h"

namespace zav::edge {
namespace {

class upstreamRoundTripper final : public http::RoundTripper {
 public:
  upstreamRoundTripper(std::shared_ptr<http::RoundTripper> tr, std::string listenerName)
      : tr_(std::move(tr)), listenerName_(std::move(listenerName)) {}

  http::Task<std::pair<base::Error, http::ClientResponse>> roundTrip(http::ClientRequest& req) override {
    using Out = std::pair<base::Error, http::ClientResponse>;
    // An empty authority never reaches the inner transport and writes no log line.
    if (req.authority.empty()) co_return Out{base::Error::make("missing upstream target"), http::ClientResponse{}};
    auto result = co_await tr_->roundTrip(req);
    std::string_view label = edgeClientProtoLabel(req.headers);
    // The query is cut from the logged path. With no '?', find gives npos and substr keeps the
    // whole target.
    std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
    if (result.first) {
      base::log::printf("[edge][listener={}][{}] upstream_fail host={} client={} {} {} err={}", listenerName_, label,
                        req.authority, req.clientAddress, req.method, path, result.first.message());
    } else {
      base::log::printf(FMT_COMPILE("[edge][listener={}][{}] connect_ok upstream_host={} status={} client={} {} {}"),
                        listenerName_, label, req.authority, result.second.status, req.clientAddress, req.method,
                        path);
    }
    // The inner result is returned unchanged; logging never alters it.
    co_return result;
  }

 private:
  std::shared_ptr<http::RoundTripper> tr_;
  std::string listenerName_;
};

}  // namespace

upstreamTLSConfig upstreamTLSConfigFromListener(const listeners::Listener& l) {
  upstreamTLSConfig c;
  // Without an UpstreamTLS block, both TLS flags keep their false defaults.
  if (l.UpstreamTLS) {
    c.Enabled = l.UpstreamTLS->Enabled;
    c.InsecureSkipVerify = l.UpstreamTLS->InsecureSkipVerify;
  }
  c.Kind = l.UpstreamKind;
  return c;
}

base::Result<std::shared_ptr<http::RoundTripper>> newUpstreamTransport(const upstreamTLSConfig& cfg,
                                                                      const std::string& listenerName) {
  std::shared_ptr<http::RoundTripper> inner;
  if (cfg.Enabled) {
    auto tls = http::makeClientTLS(cfg.InsecureSkipVerify, true);
    if (tls.err) return tls.err;
    http::TransportOptions opts;
    opts.tls = tls.value;
    opts.insecureSkipVerify = cfg.InsecureSkipVerify;
    opts.allowH2 = true;
    inner = http::H1Transport::create(opts);
  } else if (cfg.Kind == "grpc") {
    inner = std::make_shared<http::H2CTransport>();
  } else {
    inner = http::H1Transport::create(http::TransportOptions{});
  }
  return std::shared_ptr<http::RoundTripper>(std::make_shared<upstreamRoundTripper>(inner, listenerName));
}

}  // namespace zav::edge
