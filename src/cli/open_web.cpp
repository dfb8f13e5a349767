/*
 * Turns an admin address into the console URL to open. normalizeAdminURL fills in defaults and
 * parseURL checks the result; only http with host localhost or a loopback address passes.
 * OpenWebUI then hands that URL to the platform opener.
 */
#include "cli/open_web.h"

#include <arpa/inet.h>

#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/admin_client.h"
#include "platform/console.h"

namespace zav::cli {
namespace {

bool isLoopbackIP(const std::string& host) {
  in_addr v4{};
  // IPv4 counts as loopback when its first octet is 127, so any 127.x.y.z passes. IPv6 passes as
  // ::1, or as an IPv4-mapped address whose embedded first octet is 127, such as ::ffff:127.0.0.2.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

base::Result<std::string> ValidateOpenWebURL(std::string_view text) {
  std::string normalized = normalizeAdminURL(text);
  auto parsed = base::parseURL(normalized);
  if (parsed.err) return base::wrapf(parsed.err, "管理页地址无效: {}");
  const std::string scheme = base::toLowerASCII(parsed.value.scheme);
  if (scheme != "http") {
    return base::errorf("管理页面仅支持本机 http 访问，不支持 {}", base::quote(scheme));
  }
  const std::string host = base::urlHostname(parsed.value);
  if (host.empty()) return base::Error::make("管理页地址缺少主机名");
  if (host != "localhost" && !isLoopbackIP(host)) {
    return base::errorf("管理页面仅允许本机访问（127.0.0.1、localhost 或 ::1），当前: {}", base::quote(host));
  }
  if (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return normalized + "/";
}

base::Result<std::string> OpenWebUI(std::string_view text) {
  auto url = ValidateOpenWebURL(text);
  if (url.err) return url.err;
  if (auto err = platform::openURL(url.value)) return err;
  return url.value;
}

}  // namespace zav::cli
