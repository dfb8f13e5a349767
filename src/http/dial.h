// Opening connections to upstreams: name lookup, connect with a time limit, TCP keep-alive,
// an optional CONNECT tunnel through an outbound proxy, and TLS.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "http/asio.h"
#include "http/proxy_env.h"
#include "http/stream.h"
#include "http/tls.h"

namespace zav::http {

struct DialSpec {
  std::string authority;  // host:port, IPv6 hosts in brackets
  std::chrono::milliseconds connectTimeout{0};  // 0: the system's own limit
  std::chrono::seconds keepAlive{0};            // 0: leave the system default
  TlsContextPtr tls;                            // set: TLS over the connection
  bool insecureSkipVerify = false;
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  std::optional<ProxyTarget> proxy;  // CONNECT tunnel through this proxy first
};

Task<std::pair<base::Error, std::shared_ptr<Stream>>> dial(asio::any_io_executor ex, DialSpec spec);

}  // namespace zav::http
