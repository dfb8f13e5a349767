#include "admin/handlers.h"
#include "admin/qr_code.h"
#include "admin/qr_payload.h"
#include "admin/reply.h"
#include "base/url.h"
#include "share/repository.h"

namespace zav::admin {

RouteHandler handleShareQRPNG(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    auto s = h->repo->GetByKey(p.key);
    if (s.err) {
      co_await writeError(w, base::isError(s.err, share::ErrNotFound) ? 404 : 400, s.err.message());
      co_return;
    }
    std::string payload = BuildShareQRPayload(ShareMintURL(h->mintBaseURL, p.key, s.value.TokenKey));
    auto qr = EncodeQR(payload);
    base::Result<std::string> png = qr.err ? base::Result<std::string>(qr.err) : RenderQRPNG(qr.value);
    if (png.err) {
      co_await writeError(w, 500, png.err.message());
      co_return;
    }
    w.header().set("Content-Type", "image/png");
    if (base::queryValue(req.rawQuery, "download") == "1") {
      w.header().set("Content-Disposition", "attachment; filename=\"share-" + p.key + "-qrcode.png\"");
    }
    w.header().set("Content-Length", std::to_string(png.value.size()));
    w.writeHeader(200);
    co_await w.write(http::asio::buffer(png.value));
  };
}

}  // namespace zav::admin
