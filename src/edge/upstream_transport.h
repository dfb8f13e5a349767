// The transport of one HTTP-family listener towards its upstreams, and the log line per exchange.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "http/client.h"
#include "listeners/listener.h"

namespace zav::edge {

namespace asio = boost::asio;

struct upstreamTLSConfig {
  bool Enabled = false;
  bool InsecureSkipVerify = false;
  std::string Kind;
};

upstreamTLSConfig upstreamTLSConfigFromListener(const listeners::Listener& l);

// TLS when upstream TLS is on (HTTP/2 when the upstream offers it); cleartext HTTP/2 for gRPC;
// plain HTTP/1.1 otherwise. Wrapped so that each exchange writes its connect_ok or upstream_fail
// line.
base::Result<std::shared_ptr<http::RoundTripper>> newUpstreamTransport(const upstreamTLSConfig& cfg,
                                                                      const std::string& listenerName);

}  // namespace zav::edge
