#include "admin/handlers.h"
#include "admin/reply.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/url_escape.h"
#include "edge/share_sessions.h"
#include "share/repository.h"

namespace zav::admin {
namespace {

http::Task<void> writeQRCodeMintErr(http::ResponseWriter& w, const base::Error& err) {
  int status = 400;
  if (base::isError(err, share::ErrNotFound)) {
    status = 404;
  } else if (base::isError(err, share::ErrInvalidTokenKey) || base::isError(err, share::ErrShareDisabled) ||
             base::isError(err, share::ErrShareExpired) || base::isError(err, share::ErrShareQuotaExceeded)) {
    status = 403;
  }
  co_await writeError(w, status, err.message());
}

http::Task<void> writeQRCodeResetErr(http::ResponseWriter& w, const base::Error& err) {
  int status = 400;
  if (base::isError(err, share::ErrNotFound)) {
    status = 404;
  } else if (base::isError(err, share::ErrInvalidTokenKey) || base::isError(err, share::ErrNotShareOwner) ||
             base::isError(err, share::ErrInvalidOwnerToken)) {
    status = 403;
  }
  co_await writeError(w, status, err.message());
}

std::string buildMintContent(const qrcodeHandlers& h, const std::string& key, const std::string& token, bool isOwner) {
  const std::string& b = h.mintBaseURL;
  base::json::Writer json;
  json.beginObject()
      .key("token").string(token)
      .key("ip").string(h.edge.Host)
      .key("http").integer(h.edge.HTTP)
      .key("grpc").integer(h.edge.GRPC)
      .key("ws").integer(h.edge.WS)
      .key("tcp").integer(h.edge.TCP)
      .key("tcpSetup").string(b + "/qrcode/tcp/session")
      .key("ping").string(b + "/qrcode/ping")
      .key("tcpUpstream").string(b + "/qrcode/tcp/session/upstream")
      .key("isOwner").integer(isOwner ? 1 : 0)
      .key("reset").string(isOwner ? b + "/qrcode/shares/" + base::escapePathSegment(key) + "/reset" : "")
      .endObject();
  return json.take();
}

}  // namespace

RouteHandler handleMint(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    std::string tokenKey(base::trimSpace(base::queryValue(req.rawQuery, "token_key")));
    std::string owner(base::trimSpace(base::queryValue(req.rawQuery, "owner")));
    auto token = h->repo->MintToken(p.key, tokenKey, owner);
    if (token.err) {
      co_await writeQRCodeMintErr(w, token.err);
      co_return;
    }
    auto s = h->repo->GetByKey(p.key);
    if (s.err) {
      co_await writeQRCodeMintErr(w, s.err);
      co_return;
    }
    base::log::printf("[admin] GET /qrcode/mint/{} owner={} token minted", p.key, owner);
    co_await writeJSON(w, 200, buildMintContent(*h, p.key, token.value, s.value.Owner == owner));
  };
}

RouteHandler handleResetShare(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    auto body = co_await readBody(req);
    if (body.err) {
      co_await writeError(w, 400, body.err.message());
      co_return;
    }
    auto obj = base::json::parseObject(body.value);
    std::string tokenKey, owner, token;
    base::Error parseErr = obj.err;
    if (!parseErr) parseErr = base::json::readString(obj.value, "token_key", tokenKey);
    if (!parseErr) parseErr = base::json::readString(obj.value, "owner", owner);
    if (!parseErr) parseErr = base::json::readString(obj.value, "token", token);
    if (parseErr) {
      co_await writeError(w, 400, "invalid json: " + parseErr.message());
      co_return;
    }
    tokenKey = base::trimSpace(tokenKey);
    owner = base::trimSpace(owner);
    token = base::trimSpace(token);
    if (tokenKey.empty() || owner.empty() || token.empty()) {
      co_await writeError(w, 400, "token_key、owner 与 token 必填");
      co_return;
    }
    auto reset = h->repo->ResetShareTokens(p.key, tokenKey, owner, token);
    if (reset.err) {
      co_await writeQRCodeResetErr(w, reset.err);
      co_return;
    }
    if (h->sessions != nullptr) {
      std::size_t closed = h->sessions->DisconnectShareExceptOwner(p.key, owner);
      if (closed > 0) {
        base::log::printf("[admin] reset disconnect share={} non_owner_conns={} keep_owner={}", p.key, closed, owner);
      }
    }
    base::log::printf("[admin] POST /qrcode/shares/{}/reset owner={}", p.key, owner);
    base::json::Writer json;
    json.beginObject()
        .key("owner").string(reset.value.share.Owner)
        .key("token").string(reset.value.token)
        .key("token_key").string(reset.value.share.TokenKey)
        .endObject();
    co_await writeJSON(w, 200, json.str());
  };
}

}  // namespace zav::admin
