// Where an HTTP-family request goes: the upstream named in its "X-ZAV-Upstream-*" headers, and the
// edge's refusal answer.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/message.h"

namespace zav::edge {

namespace asio = boost::asio;

inline constexpr std::string_view HeaderUpstreamIP = "X-ZAV-Upstream-IP";
inline constexpr std::string_view HeaderUpstreamPort = "X-ZAV-Upstream-Port";

struct UpstreamTarget {
  std::string Host;    // host:port, IPv6 hosts in brackets
  std::string Scheme;  // "http" or "https"
};

base::Result<int> ParseUpstreamPort(std::string_view text);
base::Result<UpstreamTarget> ParseUpstreamFromHTTP(const http::Headers& headers, std::string_view scheme);
base::Result<std::string> ParseUpstreamHostPort(std::string_view address);
void StripUpstreamHeaders(http::Headers& headers);
// "grpc", "ws" or "http", for log lines.
std::string_view edgeClientProtoLabel(const http::Headers& headers);
// 403 with {"error": message}.
http::Task<void> writeAuthForbidden(http::ResponseWriter& w, std::string_view message);

}  // namespace zav::edge
