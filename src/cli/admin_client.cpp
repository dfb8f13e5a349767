/*
 * Client side of the admin API's share operations. Each public function joins a path to the
 * trimmed admin base and sends one request through call. It then decodes the JSON answer into
 * share types, MintContent or ResetResult. call is the only place where an unexpected status
 * becomes an error carrying the status line and the trimmed body, so every decoder sees only the
 * body of an accepted answer.
 */
#include "cli/admin_client.h"

#include <boost/json.hpp>

#include "admin/base_url.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url_escape.h"
#include "cli/admin_http.h"
#include "share/share_json.h"

namespace zav::cli {
namespace {

namespace json = base::json;

std::string trimBase(std::string_view base) {
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The answer body when the status is the expected one, else the server's refusal as an error.
base::Result<std::string> call(std::string_view method, const std::string& url, std::string_view body, int expect) {
  // doRequest's own failures (unparsable URL, no connection, time-out) pass through unchanged;
  // only an answer that arrived reaches the status check.
  auto resp = doRequest(method, url, body);
  if (resp.err) return resp.err;
  if (resp.value.status != expect) {
    return base::errorf("管理端返回 {}: {}", resp.value.statusLine, base::trimSpace(resp.value.body));
  }
  return std::move(resp.value.body);
}

base::Result<MintContent> decodeMint(std::string_view body) {
  auto o = json::parseObject(body);
  if (o.err) return o.err;
  MintContent m;
  base::Error err;
  // The || chain stops at the first field whose read fails and returns that error, so one missing
  // or mistyped field rejects the whole mint answer.
  if ((err = json::readString(o.value, "token", m.Token)) || (err = json::readString(o.value, "ip", m.IP)) ||
      (err = json::readInt64(o.value, "http", m.HTTP)) || (err = json::readInt64(o.value, "grpc", m.GRPC)) ||
      (err = json::readInt64(o.value, "ws", m.WS)) || (err = json::readInt64(o.value, "tcp", m.TCP)) ||
      (err = json::readString(o.value, "tcpSetup", m.TCPSetup)) ||
      (err = json::readString(o.value, "ping", m.Ping)) ||
      (err = json::readString(o.value, "tcpUpstream", m.TCPUpstream)) ||
      (err = json::readInt64(o.value, "isOwner", m.IsOwner)) ||
      (err = json::readString(o.value, "reset", m.Reset))) {
    return err;
  }
  return m;
}

}  // namespace

base::Result<std::vector<share::Share>> QRCodeList(std::string_view base) {
  auto body = call("GET", trimBase(base) + "/qrcode/shares", {}, 200);
  if (body.err) return body.err;
  return share::UnmarshalShareListJSON(body.value);
}

base::Result<share::Share> QRCodeGet(std::string_view base, std::string_view key) {
  auto body = call("GET", trimBase(base) + "/qrcode/shares/" + std::string(key), {}, 200);
  if (body.err) return body.err;
  return share::UnmarshalShareJSON(body.value);
}

base::Result<share::Share> QRCodeCreate(std::string_view base, std::string_view key, std::int64_t used,
                                        std::int64_t total, const std::optional<base::Instant>& expireAt,
                                        std::string_view status, std::string_view remark) {
  const std::string input = share::MarshalCreateInput(key, used, total, expireAt, status, remark);
  // Create accepts only 201; get, list and update expect 200, and delete expects 204. Any other
  // status, even another 2xx, is reported as a refusal.
  auto body = call("POST", trimBase(base) + "/qrcode/shares", input, 201);
  if (body.err) return body.err;
  return share::UnmarshalShareJSON(body.value);
}

base::Result<share::Share> QRCodeUpdate(std::string_view base, std::string_view key, std::int64_t total,
                                        const std::optional<base::Instant>& expireAt, std::string_view status,
                                        std::string_view remark) {
  const std::string input = share::MarshalUpdateInput(total, expireAt, status, remark);
  auto body = call("PUT", trimBase(base) + "/qrcode/shares/" + std::string(key), input, 200);
  if (body.err) return body.err;
  return share::UnmarshalShareJSON(body.value);
}

base::Error QRCodeDelete(std::string_view base, std::string_view key) {
  return call("DELETE", trimBase(base) + "/qrcode/shares/" + std::string(key), {}, 204).err;
}

base::Result<std::vector<share::ShareToken>> QRCodeListTokens(std::string_view base, std::string_view key) {
  auto body = call("GET", trimBase(base) + "/qrcode/shares/" + base::escapePathSegment(key) + "/tokens", {}, 200);
  if (body.err) return body.err;
  return share::UnmarshalShareTokenListJSON(body.value);
}

base::Result<MintContent> QRCodeMint(std::string_view base, std::string_view key, std::string_view tokenKey,
                                     std::string_view owner) {
  // Key, owner and token key are escaped separately; a space in owner becomes "+", so owner "a b"
  // gives "?owner=a+b".
  const std::string url = trimBase(base) + "/qrcode/mint/" + base::escapePathSegment(key) +
                          "?owner=" + base::escapeQueryComponent(owner) +
                          "&token_key=" + base::escapeQueryComponent(tokenKey);
  auto body = call("GET", url, {}, 200);
  if (body.err) return body.err;
  return decodeMint(body.value);
}

base::Result<ResetResult> QRCodeReset(std::string_view base, std::string_view key, std::string_view tokenKey,
                                      std::string_view owner, std::string_view token) {
  json::Writer w;
  // The reset request's JSON body; because it is non-empty, doRequest sends it as
  // application/json.
  w.beginObject().key("owner").string(owner).key("token").string(token).key("token_key").string(tokenKey).endObject();
  auto body = call("POST", trimBase(base) + "/qrcode/shares/" + base::escapePathSegment(key) + "/reset", w.str(), 200);
  if (body.err) return body.err;
  auto o = json::parseObject(body.value);
  if (o.err) return o.err;
  ResetResult r;
  // Key is taken from the argument, not the answer; the answer supplies only token_key, owner and
  // the kept token.
  r.share.Key = std::string(key);
  base::Error err;
  if ((err = json::readString(o.value, "token_key", r.share.TokenKey)) ||
      (err = json::readString(o.value, "owner", r.share.Owner)) || (err = json::readString(o.value, "token", r.token))) {
    return err;
  }
  return r;
}

base::Result<std::string> FetchShareMintBaseURL(std::string_view base) {
  const std::string trimmed = trimBase(base);
  auto body = call("GET", trimmed + "/qrcode/config", {}, 200);
  if (body.err) return body.err;
  auto o = json::parseObject(body.value);
  if (o.err) return o.err;
  std::string mint;
  if (auto err = json::readString(o.value, "mint_base_url", mint)) return err;
  std::string value(base::trimSpace(mint));
  if (!value.empty() && value.back() == '/') value.pop_back();
  if (value.empty()) return trimmed;
  return value;
}

std::string normalizeAdminURL(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.empty()) return admin::BaseURL("");
  if (!t.starts_with("http://") && !t.starts_with("https://")) return admin::BaseURL(t);
  if (t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace zav::cli
