/*
 * Checks the token header on each HTTP-family request. An absent token, a failed resolution or an
 * unusable share is refused through writeAuthForbidden. An admitted request is served through
 * serveMetered under the share key and owner that the token resolved to.
 */
#include "edge/qrcode_auth.h"

#include "base/log.h"
#include "edge/upstream.h"
#include "share/repository.h"
#include "share/share_validate.h"
#include "share/traffic_buffer.h"

namespace zav::edge {

std::string authErrorMessage(const base::Error& err) { return err ? err.message() : "invalid token"; }

http::Handler QRCodeAuthMiddleware(EdgeServices services, http::Handler next) {
  return [services, next = std::move(next)](http::Request& req, http::ResponseWriter& w) -> http::Task<void> {
    // Read in place: nothing changes the request's fields before the token is resolved.
    std::string_view token = req.headers.value(HeaderToken);
    // An empty header value is treated the same as no header.
    if (token.empty()) {
      co_await writeAuthForbidden(w, "missing token");
      co_return;
    }
    base::log::line("token");
    auto resolved = services.repo->ResolveToken(token);
    if (resolved.err) {
      base::log::line("token err");
      co_await writeAuthForbidden(w, authErrorMessage(resolved.err));
      co_return;
    }
    // Without a traffic buffer no pending bytes are counted, so the share is validated with 0
    // extra bytes.
    std::int64_t pending = services.traffic != nullptr ? services.traffic->Pending(resolved.value.shareKey) : 0;
    if (auto err = share::ValidateShareUsableWithExtra(*resolved.value.share, pending)) {
      co_await writeAuthForbidden(w, err.message());
      co_return;
    }
    base::log::line("token ok");
    co_await serveMetered(services, resolved.value.shareKey, resolved.value.owner, next, req, w);
  };
}

}  // namespace zav::edge
