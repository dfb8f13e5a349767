/*
 * HTTP handlers for TCP sessions and upstream pings. The two session routes share readTCPRequest.
 * It checks the registry, parses the body as one JSON object, reads one named string field and
 * "upstream", and answers any refusal itself; it then returns nothing, so the route just stops.
 * handleTCPSession resolves a token to a share and opens a pending session for the client's IP.
 * handleTCPSessionUpstream switches a session's upstream. Both map registry and repository errors
 * to HTTP statuses. handlePingUpstream pings a list of targets and returns the results as JSON.
 */
#include "admin/handlers.h"
#include "admin/reply.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "edge/tcp_sessions.h"
#include "edge/upstream.h"
#include "edge/upstream_ping.h"
#include "share/repository.h"

namespace zav::admin {
namespace {

// Reads the body as one JSON object; answers 400 itself on failure.
http::Task<std::optional<boost::json::object>> readJSONObject(http::Request& req, http::ResponseWriter& w) {
  auto body = co_await readBody(req);
  if (body.err) {
    co_await writeError(w, 400, body.err.message());
    co_return std::nullopt;
  }
  auto obj = base::json::parseObject(body.value);
  if (obj.err) {
    co_await writeError(w, 400, "invalid json: " + obj.err.message());
    co_return std::nullopt;
  }
  co_return std::move(obj.value);
}

// Reads the named string fields; the first type error is returned.
base::Error readStrings(const boost::json::object& o,
                        std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  // Fields are read in list order, and reading stops at the first wrong type; a missing or null
  // field leaves its output as it was, here an empty string.
  for (auto [name, out] : fields) {
    if (base::Error err = base::json::readString(o, name, *out)) return err;
  }
  return {};
}

// The common start of both TCP routes: the registry must exist, the body must be a JSON object, the
// field `name` (trimmed) must be present, and "upstream" must be a host:port. Refusals are answered
// here; the result is then the field's value and the normalised upstream.
struct TCPRequest {
  std::string value;
  std::string upstream;
};

http::Task<std::optional<TCPRequest>> readTCPRequest(const HandlerState& h, http::Request& req,
                                                     http::ResponseWriter& w, std::string_view name,
                                                     std::string_view missingMessage) {
  // Checked before the body is read, so without a registry every request gets 503, whatever it
  // sends.
  if (h->tcpSessions == nullptr) {
    co_await writeError(w, 503, "tcp session registry unavailable");
    co_return std::nullopt;
  }
  auto obj = co_await readJSONObject(req, w);
  if (!obj) co_return std::nullopt;
  std::string value, upstream;
  base::Error err = readStrings(*obj, {{name, &value}, {"upstream", &upstream}});
  if (err) {
    co_await writeError(w, 400, "invalid json: " + err.message());
    co_return std::nullopt;
  }
  // Only the named field is trimmed; upstream is passed unchanged to ParseUpstreamHostPort, which
  // also decides what happens to an empty one.
  value = base::trimSpace(value);
  if (value.empty()) {
    co_await writeError(w, 400, missingMessage);
    co_return std::nullopt;
  }
  auto addr = edge::ParseUpstreamHostPort(upstream);
  if (addr.err) {
    co_await writeError(w, 400, addr.err.message());
    co_return std::nullopt;
  }
  // The upstream kept is the parser's normalised form, not the raw text.
  co_return TCPRequest{std::move(value), std::move(addr.value)};
}

}  // namespace

RouteHandler handleTCPSession(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    auto in = co_await readTCPRequest(h, req, w, "token", "token 必填");
    if (!in) co_return;
    const std::string& token = in->value;
    const std::string& upstream = in->upstream;
    auto resolved = h->repo->ResolveToken(token);
    if (resolved.err) {
      const auto& err = resolved.err;
      // An unknown token gives 403 with a fixed message. A disabled, expired or over-quota share
      // gives 403 with the repository's message. Any other error gives 400.
      if (base::isError(err, share::ErrTokenNotFound)) {
        co_await writeError(w, 403, "invalid token");
      } else if (base::isError(err, share::ErrShareDisabled) || base::isError(err, share::ErrShareExpired) ||
                 base::isError(err, share::ErrShareQuotaExceeded)) {
        co_await writeError(w, 403, err.message());
      } else {
        co_await writeError(w, 400, err.message());
      }
      co_return;
    }
    std::string clientIP = edge::ClientIPFromAddr(req.remoteAddress);
    // No IP could be taken from the peer address, so no session is created.
    if (clientIP.empty()) {
      co_await writeError(w, 400, "无法解析客户端 IP");
      co_return;
    }
    auto key = h->tcpSessions->CreatePending(clientIP, resolved.value.shareKey, token, upstream);
    if (key.err) {
      // A lock timeout in the registry gives 409; any other failure to create the session gives
      // 500.
      co_await writeError(w, base::isError(key.err, edge::ErrTCPSessionLockTimeout) ? 409 : 500, key.err.message());
      co_return;
    }
    base::log::printf("[admin] POST /qrcode/tcp/session key={} client_ip={} upstream={} share={}", key.value,
                      clientIP, upstream, resolved.value.shareKey);
    base::json::Writer json;
    // The answer has keys in this fixed order, e.g.
    // {"client_ip":"...","key":"...","upstream":"..."}.
    json.beginObject().key("client_ip").string(clientIP).key("key").string(key.value).key("upstream").string(upstream);
    json.endObject();
    co_await writeJSON(w, 200, json.str());
  };
}

RouteHandler handleTCPSessionUpstream(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    auto in = co_await readTCPRequest(h, req, w, "key", "key 必填");
    if (!in) co_return;
    const std::string& key = in->value;
    const std::string& upstream = in->upstream;
    base::Error err = co_await h->tcpSessions->SwitchUpstream(key, upstream);
    if (err) {
      // Starts at 400 and is changed for known cases: an unknown session gives 404, an unconnected
      // session gives 409, and a message starting with "upstream_dial_failed:" gives 502.
      int status = 400;
      if (base::isError(err, edge::ErrTCPSessionNotFound)) {
        status = 404;
      } else if (base::isError(err, edge::ErrTCPSessionNotConnected)) {
        status = 409;
      } else if (err.message().starts_with("upstream_dial_failed:")) {
        status = 502;
      }
      co_await writeError(w, status, err.message());
      co_return;
    }
    base::log::printf("[admin] tcp upstream switch ok key={} upstream={}", key, upstream);
    base::json::Writer json;
    json.beginObject().key("key").string(key).key("ok").boolean(true).key("upstream").string(upstream).endObject();
    co_await writeJSON(w, 200, json.str());
  };
}

RouteHandler handlePingUpstream(HandlerState) {
  return [](http::Request& req, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    auto obj = co_await readJSONObject(req, w);
    if (!obj) co_return;
    std::vector<std::string> targets;
    // A missing or null targets field gives an empty list, which is still passed to
    // PingUpstreamTargets.
    if (const auto* v = base::json::find(*obj, "targets"); v != nullptr && !v->is_null()) {
      if (!v->is_array()) {
        // The wording follows the type-error messages that base::json produces for other fields.
        co_await writeError(w, 400, "invalid json: json: cannot unmarshal value into field targets of type []string");
        co_return;
      }
      for (const auto& item : v->get_array()) {
        if (!item.is_string()) {
          co_await writeError(w, 400, "invalid json: json: cannot unmarshal value into field targets of type string");
          co_return;
        }
        targets.emplace_back(item.get_string());
      }
    }
    // Runs under a background context, so the end of the server's context does not reach these
    // pings through it.
    auto results = co_await edge::PingUpstreamTargets(base::Context::background(), std::move(targets));
    if (results.err) {
      // Errors from PingUpstreamTargets are answered with 400.
      co_await writeError(w, 400, results.err.message());
      co_return;
    }
    base::log::printf("[admin] POST /qrcode/ping count={}", results.value.size());
    co_await writeJSON(w, 200, edge::UpstreamPingResultsJSON(results.value));
  };
}

}  // namespace zav::admin
