/*
 * Decides whether an outbound request goes through a proxy, working from environment values read
 * once by fromEnvironment. forTarget chooses the proxy setting by scheme and splits the target
 * authority. Loopback hosts and NO_PROXY matches go direct. Otherwise it parses the proxy value
 * into host:port and, when the value carries user information, a Basic authorization value.
 */
#include "http/proxy_env.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "base/url.h"
#include "http/headers.h"

namespace zav::http {
namespace {

// The upper-case name wins. An empty value counts as unset, so HTTP_PROXY="" falls through to
// http_proxy.
std::string env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// Host and port of an authority or a NO_PROXY entry, which may come without a port.
std::pair<std::string, std::string> hostAndPort(const std::string& text) {
  std::string host, port;
  if (base::splitHostPort(text, host, port)) return {host, port};
  // When splitHostPort fails, a bare bracketed IPv6 host such as "[::1]" loses its brackets so it
  // can later parse as an address. Its port is left empty.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return {text.substr(1, text.size() - 2), {}};
  return {text, {}};
}

bool isLoopbackHost(const std::string& host) {
  if (equalFoldASCII(host, "localhost")) return true;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).is_loopback();
  }
  return addr.is_loopback();
}

// NO_PROXY: comma-separated hosts, domain suffixes (".example" or "example" matching subdomains),
// host:port pairs, IP addresses, or "*" for everything.
bool excluded(const std::string& noProxy, const std::string& host, const std::string& port) {
  bool hit = false;
  forEachToken(noProxy, [&](std::string_view item) {
    if (hit) return;
    std::string entry = toLowerASCII(item);
    if (entry == "*") {
      hit = true;
      return;
    }
    auto [entryHost, entryPort] = hostAndPort(entry);
    // An entry with a port matches only that port, and never a target whose port is empty. An
    // entry without a port matches any port.
    if (!entryPort.empty() && entryPort != port) return;
    if (entryHost.empty()) return;
    std::string h = toLowerASCII(host);
    if (entryHost.front() == '.') {
      // ".example.com" matches "a.example.com" and, through the next line, "example.com" itself.
      hit = h.size() > entryHost.size() && h.ends_with(entryHost);
      if (!hit) hit = h == entryHost.substr(1);
      return;
    }
    // "example.com" matches itself and "a.example.com" but not "badexample.com", because the
    // suffix must be preceded by a dot.
    hit = h == entryHost || (h.size() > entryHost.size() && h.ends_with("." + entryHost));
  });
  return hit;
}

std::string base64(std::string_view in) {
  // EVP_EncodeBlock writes four characters per started 3-byte group plus a terminating NUL, which
  // its returned length excludes. For example, 5 input bytes give a 9-byte buffer and n = 8.
  std::vector<unsigned char> out(4 * ((in.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

std::optional<ProxyTarget> parseProxy(std::string text) {
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url || url->host().empty()) return std::nullopt;
  ProxyTarget t;
  std::string port = url->has_port() ? std::string(url->port()) : (url->scheme() == "https" ? "443" : "80");
  std::string host = url->host();
  t.host = host + ":" + port;
  if (url->has_userinfo()) t.authorization = "Basic " + base64(url->userinfo());
  return t;
}

}  // namespace

ProxyConfig ProxyConfig::fromEnvironment() {
  ProxyConfig c;
  c.httpProxy = env("HTTP_PROXY", "http_proxy");
  c.httpsProxy = env("HTTPS_PROXY", "https_proxy");
  c.noProxy = env("NO_PROXY", "no_proxy");
  return c;
}

std::optional<ProxyTarget> ProxyConfig::forTarget(const std::string& scheme, const std::string& authority) const {
  const std::string& proxy = scheme == "https" ? httpsProxy : httpProxy;
  // No proxy for this scheme ends the check before NO_PROXY is consulted.
  if (proxy.empty()) return std::nullopt;
  auto [host, port] = hostAndPort(authority);
  if (isLoopbackHost(host) || excluded(noProxy, host, port)) return std::nullopt;
  return parseProxy(proxy);
}

}  // namespace zav::http
