#include "admin/qr_payload.h"

#include "base/json.h"
#include "base/url_escape.h"

namespace zav::admin {

std::string ShareMintURL(std::string_view mintBaseURL, std::string_view key, std::string_view tokenKey) {
  if (!mintBaseURL.empty() && mintBaseURL.back() == '/') mintBaseURL.remove_suffix(1);
  std::string url(mintBaseURL);
  url += "/qrcode/mint/";
  url += base::escapePathSegment(key);
  url += "?token_key=";
  url += base::escapeQueryComponent(tokenKey);
  return url;
}

std::string BuildShareQRPayload(std::string_view mintURL) {
  base::json::Writer w;
  w.beginObject().key("type").integer(9).key("content").string(mintURL).endObject();
  return w.take();
}

}  // namespace zav::admin
