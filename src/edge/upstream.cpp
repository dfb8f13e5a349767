/*
 * Parses and normalises the upstream a client names: a port text, an IP and port from request
 * headers, or a host:port text, each giving host:port with IPv6 hosts bracketed. It also strips
 * the upstream headers, labels a request's protocol from its headers and writes the 403 JSON
 * refusal.
 */
#include "edge/upstream.h"

#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"

namespace zav::edge {

base::Result<int> ParseUpstreamPort(std::string_view text) {
  std::string_view s = base::trimSpace(text);
  if (s.empty()) return base::Error::make("upstream port 必填");
  std::string_view digits = s;
  // from_chars takes no '+', so a single sign is stripped and re-applied: "+80" gives 80, and "-5"
  // gives -5, which the range check refuses.
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing junk such as "8o", a bare sign and values too large for long long are refused.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return base::Error::make("upstream port 无效");
  }
  if (s.front() == '-') value = -value;
  if (value < 1 || value > 65535) return base::Error::make("upstream port 无效");
  return static_cast<int>(value);
}

namespace {

std::string joinHostPort(std::string_view host, int port) {
  // A host containing ':' is bracketed: ("::1", 8080) gives "[::1]:8080".
  const bool bracket = host.find(':') != std::string_view::npos;
  char digits[8];
  char* end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  std::string out;
  // The exact size: a short address stays in the string's own buffer.
  out.reserve(host.size() + (bracket ? 2 : 0) + 1 + static_cast<std::size_t>(end - digits));
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out.append(digits, end);
  return out;
}

}  // namespace

base::Result<UpstreamTarget> ParseUpstreamFromHTTP(const http::Headers& headers, std::string_view scheme) {
  std::string_view ip = base::trimSpace(headers.value(HeaderUpstreamIP));
  if (ip.empty()) return base::Error::make("missing upstream ip");
  auto port = ParseUpstreamPort(headers.value(HeaderUpstreamPort));
  if (port.err) return port.err;
  UpstreamTarget t;
  t.Host = joinHostPort(ip, port.value);
  // Any other scheme falls back to http.
  t.Scheme = (scheme == "http" || scheme == "https") ? std::string(scheme) : "http";
  // A host of letters, digits, dots and hyphens always makes a valid URL; anything else is checked.
  const bool plainHost = std::all_of(ip.begin(), ip.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  if (!plainHost) {
    std::string raw = t.Scheme + "://" + t.Host;
    // Only the check uses the full URL; the host:port built above is what is returned.
    auto parsed = base::parseURL(raw);
    if (parsed.err) return base::errorf("parse {}: {}", base::quote(raw), parsed.err.message());
  }
  return t;
}

base::Result<std::string> ParseUpstreamHostPort(std::string_view address) {
  std::string_view s = base::trimSpace(address);
  if (s.empty()) return base::Error::make("missing upstream address");
  std::string host, portText;
  if (!base::splitHostPort(s, host, portText)) return base::Error::make("upstream address 无效");
  auto port = ParseUpstreamPort(portText);
  if (port.err) return port.err;
  // Rejoining normalises the port text: " example.com:0443 " gives "example.com:443".
  return joinHostPort(host, port.value);
}

void StripUpstreamHeaders(http::Headers& headers) {
  // The match ignores case, and every field with either name goes, duplicates included.
  std::erase_if(headers.fields(), [](const http::Field& f) {
    return base::equalFoldASCII(f.name, HeaderUpstreamIP) || base::equalFoldASCII(f.name, HeaderUpstreamPort);
  });
}

std::string_view edgeClientProtoLabel(const http::Headers& headers) {
  // gRPC wins over websocket because it is checked first; the Content-Type prefix also matches
  // application/grpc+proto.
  if (base::trimSpace(headers.value("Content-Type")).starts_with("application/grpc")) return "grpc";
  if (base::equalFoldASCII(headers.value("Upgrade"), "websocket")) return "ws";
  return "http";
}

http::Task<void> writeAuthForbidden(http::ResponseWriter& w, std::string_view message) {
  base::json::Writer json;
  json.beginObject().key("error").string(message).endObject();
  std::string body = json.take();
  // The body is the JSON object {"error": message} followed by a newline.
  body.push_back('\n');
  co_await http::writeSimple(w, 403, "application/json", body);
}

}  // namespace zav::edge
