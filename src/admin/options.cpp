#include "admin/options.h"

#include <boost/asio/ip/address.hpp>

#include "admin/base_url.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"

namespace zav::admin {
namespace {

std::string withoutOneTrailingSlash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool isLoopbackIP(std::string_view host) {
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).is_loopback();
  }
  return addr.is_loopback();
}

}  // namespace

void Options::normalize() {
  Listen = EffectiveListen(Listen);
  PublicURL = withoutOneTrailingSlash(base::trimSpace(PublicURL));
  if (PublicURL.empty()) {
    PublicListen.clear();
  } else if (base::trimSpace(PublicListen).empty()) {
    PublicListen = DefaultPublicListen;
  }
}

std::string Options::ShareMintBaseURL() const {
  std::string_view publicURL = base::trimSpace(PublicURL);
  if (publicURL.empty()) return BaseURL(Listen);
  return withoutOneTrailingSlash(publicURL);
}

std::string EdgeHostFromPublicURL(std::string_view publicURL) {
  std::string_view s = base::trimSpace(publicURL);
  if (s.empty()) return "127.0.0.1";
  auto u = base::parseURL(s);
  if (u.err) return "127.0.0.1";
  std::string host = base::urlHostname(u.value);
  return host.empty() ? "127.0.0.1" : host;
}

bool IsLoopbackRemoteAddr(std::string_view remoteAddr) {
  std::string host, port;
  if (!base::splitHostPort(remoteAddr, host, port)) host = std::string(remoteAddr);
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  if (host == "localhost") return true;
  return isLoopbackIP(host);
}

base::Error validateListenHost(std::string_view listen, bool requireLoopback) {
  if (listen.empty()) return {};
  std::string host, port;
  if (!base::splitHostPort(listen, host, port)) {
    return base::errorf("listen 格式无效: address {}: missing port in address", listen);
  }
  if (host == "localhost" || !requireLoopback) return {};
  if (isLoopbackIP(host)) return {};
  return base::errorf("本机管理 listen 仅允许 127.0.0.1 或 localhost，当前: {}", base::quote(host));
}

}  // namespace zav::admin
