/*
 * HTTP handlers for the share API. Each factory captures the handler state and returns a coroutine
 * route that calls the share repository and answers in JSON. Lookups by key go through
 * writeQRCodeErr, so a missing key gives 404 and any other error gives 400. A listing failure is
 * 500, and a creation failure is always 400. Updates and deletes may call the optional disconnect
 * hook for the key.
 */
#include "base/json.h"
#include "base/log.h"
#include "admin/handlers.h"
#include "admin/reply.h"
#include "share/repository.h"
#include "share/share_json.h"
#include "share/share_validate.h"

namespace zav::admin {
namespace {

// Not found is 404; every other repository error is 400.
http::Task<void> writeQRCodeErr(http::ResponseWriter& w, const base::Error& err) {
  // isError matches by identity through any wrapping, so a wrapped not-found error still gives
  // 404.
  co_await writeError(w, base::isError(err, share::ErrNotFound) ? 404 : 400, err.message());
}

}  // namespace

RouteHandler handleConfig(HandlerState h) {
  return [h](http::Request&, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    base::json::Writer json;
    // The body is a single object, e.g. {"mint_base_url":"<mintBaseURL>"}.
    json.beginObject().key("mint_base_url").string(h->mintBaseURL).endObject();
    co_await writeJSON(w, 200, json.str());
  };
}

RouteHandler handleListShares(HandlerState h) {
  return [h](http::Request&, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    auto list = h->repo->List();
    if (list.err) {
      // A listing failure is answered with 500, unlike the key routes, which never give 500.
      co_await writeError(w, 500, list.err.message());
      co_return;
    }
    co_await writeJSON(w, 200, share::MarshalShareListJSON(list.value));
  };
}

RouteHandler handleGetShareAdmin(HandlerState h) {
  return [h](http::Request&, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    auto s = h->repo->GetByKey(p.key);
    if (s.err) {
      co_await writeQRCodeErr(w, s.err);
      co_return;
    }
    co_await writeJSON(w, 200, share::MarshalShareJSON(s.value));
  };
}

RouteHandler handleGetSharePublic(HandlerState h) {
  return [h](http::Request&, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    auto s = h->repo->GetByKey(p.key);
    if (s.err) {
      co_await writeQRCodeErr(w, s.err);
      co_return;
    }
    // The public route answers with the ToSharePublic view of the share, not the full admin JSON.
    co_await writeJSON(w, 200, share::MarshalSharePublicJSON(share::ToSharePublic(s.value)));
  };
}

RouteHandler handleCreateShare(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    auto body = co_await readBody(req);
    if (body.err) {
      co_await writeError(w, 400, body.err.message());
      co_return;
    }
    auto in = share::DecodeCreateInput(body.value);
    if (in.err) {
      // Decoding errors carry the "invalid json: " prefix; a failure to read the body does not.
      co_await writeError(w, 400, "invalid json: " + in.err.message());
      co_return;
    }
    auto created = h->repo->Create(in.value.Key, in.value.UsedTraffic, in.value.TotalTraffic, in.value.ExpireAt,
                                  in.value.Status, in.value.Remark);
    if (created.err) {
      // Every creation error is answered with 400; writeQRCodeErr is not used here, so this route
      // never gives 404.
      co_await writeError(w, 400, created.err.message());
      co_return;
    }
    base::log::printf("[admin] POST /qrcode/shares key={} id={}", created.value.Key, created.value.ID);
    // Answers 201 with the created share, whose ID comes from the repository.
    co_await writeJSON(w, 201, share::MarshalShareJSON(created.value));
  };
}

RouteHandler handleUpdateShare(HandlerState h) {
  return [h](http::Request& req, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    auto body = co_await readBody(req);
    if (body.err) {
      co_await writeError(w, 400, body.err.message());
      co_return;
    }
    auto in = share::DecodeUpdateInput(body.value);
    if (in.err) {
      co_await writeError(w, 400, "invalid json: " + in.err.message());
      co_return;
    }
    auto updated = h->repo->Update(p.key, in.value.TotalTraffic, in.value.ExpireAt, in.value.Status, in.value.Remark);
    if (updated.err) {
      co_await writeQRCodeErr(w, updated.err);
      co_return;
    }
    // The hook runs only when it is set and ValidateShareUsableWithExtra on the updated share,
    // with 0 extra, is truthy; otherwise existing sessions are left alone.
    if (h->disconnect && share::ValidateShareUsableWithExtra(&updated.value, 0)) h->disconnect(p.key);
    base::log::printf("[admin] PUT /qrcode/shares/{}", p.key);
    co_await writeJSON(w, 200, share::MarshalShareJSON(updated.value));
  };
}

RouteHandler handleDeleteShare(HandlerState h) {
  return [h](http::Request&, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    // The hook runs before the repository delete, so it is called for the key even when the delete
    // then reports not found.
    if (h->disconnect) h->disconnect(p.key);
    if (auto err = h->repo->Delete(p.key)) {
      co_await writeQRCodeErr(w, err);
      co_return;
    }
    base::log::printf("[admin] DELETE /qrcode/shares/{}", p.key);
    // 204 with no body; only the status header is written.
    w.writeHeader(204);
    co_return;
  };
}

RouteHandler handleListShareTokens(HandlerState h) {
  return [h](http::Request&, http::ResponseWriter& w, const RouteParams& p) -> http::Task<void> {
    auto tokens = h->repo->ListTokensByShare(p.key);
    if (tokens.err) {
      co_await writeQRCodeErr(w, tokens.err);
      co_return;
    }
    co_await writeJSON(w, 200, share::MarshalShareTokenListJSON(tokens.value));
  };
}

}  // namespace zav::admin
