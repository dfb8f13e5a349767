/*
 * Turns console answers into the four edge listener records. ReadEdgePorts asks for each port
 * through readPort, which repeats until it gets a valid number or a blank. BuildListeners pairs
 * the ports with the TLS choices from tls_config. The question order (HTTP, WS, TCP, gRPC) differs
 * from the record order (HTTP, WS, gRPC, TCP).
 */
#include "runprompt/ports.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <charconv>
#include <string>

#include "base/strings.h"

namespace zav::runprompt {
namespace {

// A whole signed decimal integer within 1..65535, or nothing.
bool parsePort(std::string_view s, int& port) {
  // from_chars rejects a leading plus, so it is removed here; a minus sign parses and then fails
  // the range, so "+8080" gives 8080 and "-1" is refused.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (v < 1 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

// Edge TLS needs both the choice and the certificate files, so an environment override that
// enables edge TLS without certificates is dropped here.
std::optional<listeners::EdgeTLS> edgeTLSFor(bool on) {
  // Checked per record: a certificate removed in between silently turns TLS off.
  if (!on || !HasEdgeCerts()) return std::nullopt;
  return listeners::EdgeTLS{std::string(EdgeCertFile), std::string(EdgeKeyFile)};
}

std::optional<listeners::UpstreamTLS> upstreamTLSFor(bool on, bool insecure) {
  if (!on) return std::nullopt;
  return listeners::UpstreamTLS{true, insecure};
}

}  // namespace

base::Result<int> readPort(LineReader& in, std::ostream& out, std::string_view label, int def) {
  for (;;) {
    fmt::print(out, "请输入 {} 转发端口 [{}]: ", label, def);
    out.flush();
    auto line = in.readLine();
    if (!line) return base::wrapf(line.err, "读取 {} 端口失败: {}", label);
    std::string_view answer = base::trimSpace(line.value);
    if (answer.empty()) return def;
    int port = 0;
    if (parsePort(answer, port)) return port;
    out << "无效端口，请输入 1-65535 之间的数字\n";
  }
}

base::Result<EdgePorts> ReadEdgePorts(LineReader& in, std::ostream& out) {
  EdgePorts p;
  struct Question {
    std::string_view label;
    int def;
    int EdgePorts::*field;
  };
  // Each row writes its answer through the member pointer; the defaults are HTTP 6504, WS 6507,
  // TCP 6506, gRPC 6505.
  static constexpr Question kQuestions[] = {
      {"HTTP", 6504, &EdgePorts::HTTP},
      {"WS", 6507, &EdgePorts::WS},
      {"TCP", 6506, &EdgePorts::TCP},
      {"gRPC", 6505, &EdgePorts::GRPC},
  };
  for (const auto& q : kQuestions) {
    auto port = readPort(in, out, q.label, q.def);
    if (!port) return port.err;
    p.*q.field = port.value;
  }
  return p;
}

std::vector<listeners::Listener> BuildListeners(const EdgePorts& ports, const TLSOptions& o) {
  struct Row {
    const char* name;
    std::string_view mode;
    std::string_view kind;
    int port;
    bool edge;
    bool upstream;
  };
  // Only tcp_custom uses mode tcp, with kind tcp, so each record keeps the mode and kind rules of
  // Validate.
  const Row rows[] = {
      {"http_app", listeners::ModeHTTP, listeners::kinds::HTTP, ports.HTTP, o.EdgeHTTP,
       o.UpstreamHTTP},
      {"http_ws", listeners::ModeHTTP, listeners::kinds::WS, ports.WS, o.EdgeWS, o.UpstreamWS},
      {"grpc_via_http2", listeners::ModeHTTP, listeners::kinds::GRPC, ports.GRPC, o.EdgeGRPC,
       o.UpstreamGRPC},
      {"tcp_custom", listeners::ModeTCP, listeners::kinds::TCP, ports.TCP, o.EdgeTCP,
       o.UpstreamTCP},
  };
  std::vector<listeners::Listener> list;
  list.reserve(std::size(rows));
  for (const Row& r : rows) {
    listeners::Listener l;
    l.Name = r.name;
    l.Mode = r.mode;
    // An empty host in ":port" listens on all interfaces.
    l.Listen = fmt::format(":{}", r.port);
    l.UpstreamKind = r.kind;
    l.TLS = edgeTLSFor(r.edge);
    // One insecure flag applies to every upstream that uses TLS.
    l.UpstreamTLS = upstreamTLSFor(r.upstream, o.UpstreamInsecure);
    list.push_back(std::move(l));
  }
  return list;
}

}  // namespace zav::runprompt
