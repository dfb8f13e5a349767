// The outbound proxy named by HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case forms).
#pragma once

#include <optional>
#include <string>

namespace zav::http {

struct ProxyTarget {
  std::string host;  // host:port of the proxy
  std::string authorization;  // "Basic ..." when the proxy URL carries user information
};

class ProxyConfig {
 public:
  static ProxyConfig fromEnvironment();
  // The proxy for a request with this scheme to host:port, or none. Loopback targets and those
  // matched by NO_PROXY go direct.
  std::optional<ProxyTarget> forTarget(const std::string& scheme, const std::string& authority) const;

  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

}  // namespace zav::http
