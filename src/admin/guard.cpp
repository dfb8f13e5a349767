#include "admin/guard.h"

#include "admin/options.h"
#include "admin/reply.h"
#include "base/strings.h"
#include "base/url.h"

namespace zav::admin {
namespace {

// host and port of a Host field; the port defaults to the scheme's.
bool splitHostField(std::string_view field, std::string_view defaultPort, std::string& host, std::string& port) {
  if (field.empty()) return false;
  if (!base::splitHostPort(field, host, port)) {
    host = std::string(field);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = std::string(defaultPort);
  }
  if (port.empty()) port = std::string(defaultPort);
  host = base::toLowerASCII(host);
  return !host.empty();
}

}  // namespace

bool adminRequestAllowed(const http::Request& req) {
  if (!IsLoopbackRemoteAddr(req.remoteAddress)) return false;
  std::string host, port;
  if (!splitHostField(req.host, "80", host, port)) return false;
  if (host != "localhost" && !IsLoopbackRemoteAddr(host)) return false;
  auto origin = req.headers.get("Origin");
  if (!origin) return true;
  auto u = base::parseURL(*origin);
  if (u.err) return false;
  const std::string scheme = base::toLowerASCII(u.value.scheme);
  std::string originHost, originPort;
  if (!splitHostField(u.value.host, scheme == "https" ? "443" : "80", originHost, originPort)) return false;
  return originHost == host && originPort == port;
}

http::Handler localhostOnly(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::ResponseWriter& w) -> http::Task<void> {
    if (!adminRequestAllowed(req)) {
      co_await writeError(w, 403, "仅允许本机访问");
      co_return;
    }
    co_await next(req, w);
  };
}

}  // namespace zav::admin
