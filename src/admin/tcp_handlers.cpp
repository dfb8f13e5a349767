#include "admin/handlers.h"
#include "admin/reply.h"

namespace zav::admin {

RouteHandler handleTCPSession(HandlerState) {
  return [](http::Request&, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    co_await writeError(w, 503, "tcp session registry unavailable");
  };
}

RouteHandler handleTCPSessionUpstream(HandlerState) {
  return [](http::Request&, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    co_await writeError(w, 503, "tcp session registry unavailable");
  };
}

RouteHandler handlePingUpstream(HandlerState) {
  return [](http::Request&, http::ResponseWriter& w, const RouteParams&) -> http::Task<void> {
    co_await writeError(w, 503, "ping unavailable");
  };
}

}  // namespace zav::admin
