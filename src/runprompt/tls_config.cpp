/*
 * Collects the TLS choices for the four edge listeners from console questions, then from
 * environment overrides, and prints a one-line summary. ReadTLSOptions asks yes/no questions
 * through readYesNo and writes each answer into TLSOptions through member pointers.
 * LoadTLSOptionsFromEnv applies non-empty variables on top of those answers, and FormatTLSOptions
 * reports the result. HasEdgeCerts decides whether the edge questions are asked at all.
 */
#include "runprompt/tls_config.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/strings.h"

namespace zav::runprompt {
namespace {

bool exists(std::string_view path) {
  struct stat st {};
  // Any stat success counts, so a directory at the path also passes.
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace

bool HasEdgeCerts() { return exists(EdgeCertFile) && exists(EdgeKeyFile); }

base::Result<bool> readYesNo(LineReader& in, std::ostream& out, std::string_view question,
                             bool def) {
  for (;;) {
    fmt::print(out, "{} [{}]: ", question, def ? "Y" : "N");
    out.flush();
    auto line = in.readLine();
    // Read errors come back unwrapped, unlike readPort, which adds the port label.
    if (!line) return line.err;
    // The answer is lowered before trimming, so " YES " and "Yes" both read as true.
    std::string lower = base::toLowerASCII(line.value);
    std::string_view answer = base::trimSpace(lower);
    if (answer.empty()) return def;
    if (answer == "y" || answer == "yes" || answer == "1" || answer == "true") return true;
    if (answer == "n" || answer == "no" || answer == "0" || answer == "false") return false;
    out << "请输入 Y 或 N\n";
  }
}

base::Result<TLSOptions> ReadTLSOptions(LineReader& in, std::ostream& out) {
  TLSOptions o;
  struct Question {
    std::string_view text;
    bool def;
    bool TLSOptions::*field;
  };
  auto ask = [&](const Question& q) -> base::Error {
    auto yes = readYesNo(in, out, q.text, q.def);
    if (!yes) return yes.err;
    o.*q.field = yes.value;
    return {};
  };

  // Without certificates the edge fields stay false; with them the edge defaults are yes, except
  // for TCP.
  if (HasEdgeCerts()) {
    fmt::print(out, "检测到 {}，可启用边缘 HTTP/WS/gRPC/TCP 对外 TLS。\n", EdgeCertFile);
    static constexpr Question kEdge[] = {
        {"边缘 HTTP 对外启用 TLS", true, &TLSOptions::EdgeHTTP},
        {"边缘 WebSocket 对外启用 TLS", true, &TLSOptions::EdgeWS},
        {"边缘 gRPC 对外启用 TLS", true, &TLSOptions::EdgeGRPC},
        {"边缘 TCP 对外启用 TLS", false, &TLSOptions::EdgeTCP},
    };
    for (const auto& q : kEdge) {
      if (auto err = ask(q)) return err;
    }
  } else {
    out << "未找到边缘证书，四协议边缘入口均为明文。\n";
  }

  static constexpr Question kUpstream[] = {
      {"上游 HTTP 连接使用 TLS (https)", false, &TLSOptions::UpstreamHTTP},
      {"上游 WebSocket 连接使用 TLS (https)", false, &TLSOptions::UpstreamWS},
      {"上游 TCP 连接使用 TLS", false, &TLSOptions::UpstreamTCP},
      {"上游 gRPC 连接使用 TLS (https)", false, &TLSOptions::UpstreamGRPC},
  };
  for (const auto& q : kUpstream) {
    if (auto err = ask(q)) return err;
  }
  // Verification stays on unless the operator opts out, and is only asked about when it matters.
  if (o.UpstreamHTTP || o.UpstreamWS || o.UpstreamTCP || o.UpstreamGRPC) {
    if (auto err =
            ask({"上游 TLS 跳过证书校验 (insecure)", false, &TLSOptions::UpstreamInsecure})) {
      return err;
    }
  }
  return o;
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable yields the empty text, which LoadTLSOptionsFromEnv treats as no override.
  return v ? std::string(v) : std::string();
}

bool envBool(std::string_view text) {
  std::string v = base::toLowerASCII(base::trimSpace(text));
  // Any other text is false, so "on" or "enabled" turns the option off rather than leaving it
  // alone.
  return v == "1" || v == "true" || v == "y" || v == "yes";
}

TLSOptions LoadTLSOptionsFromEnv(TLSOptions opts, const EnvLookup& env) {
  static constexpr std::pair<const char*, bool TLSOptions::*> kVars[] = {
      {"ZAV_EDGE_TLS_HTTP", &TLSOptions::EdgeHTTP},
      {"ZAV_EDGE_TLS_WS", &TLSOptions::EdgeWS},
      {"ZAV_EDGE_TLS_GRPC", &TLSOptions::EdgeGRPC},
      {"ZAV_EDGE_TLS_TCP", &TLSOptions::EdgeTCP},
      {"ZAV_UPSTREAM_TLS_HTTP", &TLSOptions::UpstreamHTTP},
      {"ZAV_UPSTREAM_TLS_WS", &TLSOptions::UpstreamWS},
      {"ZAV_UPSTREAM_TLS_TCP", &TLSOptions::UpstreamTCP},
      {"ZAV_UPSTREAM_TLS_GRPC", &TLSOptions::UpstreamGRPC},
      {"ZAV_UPSTREAM_TLS_INSECURE", &TLSOptions::UpstreamInsecure},
  };
  for (const auto& [name, field] : kVars) {
    std::string v = env(name);
    // A non-empty variable always replaces the answer, also with false: ZAV_UPSTREAM_TLS_HTTP=no
    // turns it off even after a yes.
    if (!v.empty()) opts.*field = envBool(v);
  }
  return opts;
}

void FormatTLSOptions(std::ostream& out, const TLSOptions& o) {
  // fmt prints the flags as true or false; the edge and upstream groups are both listed in the
  // order HTTP, WS, gRPC, TCP.
  fmt::print(out, "TLS: 边缘 HTTP={} WS={} gRPC={} TCP={} | 上游 HTTP={} WS={} gRPC={} TCP={}",
             o.EdgeHTTP, o.EdgeWS, o.EdgeGRPC, o.EdgeTCP, o.UpstreamHTTP, o.UpstreamWS,
             o.UpstreamGRPC, o.UpstreamTCP);
  bool anyUpstream = o.UpstreamHTTP || o.UpstreamWS || o.UpstreamTCP || o.UpstreamGRPC;
  // The note appears only when some upstream uses TLS, since BuildListeners attaches the insecure
  // flag only to upstreams with TLS.
  if (o.UpstreamInsecure && anyUpstream) out << " (上游跳过证书校验)";
  out << "\n";
  out.flush();
}

}  // namespace zav::runprompt
