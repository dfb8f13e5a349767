/*
 * Runs the admin HTTP server and, when a public listen address is set, a second public server. It
 * then waits until the context ends and every started server has stopped, or until any server
 * fails. Run builds a RunState that it shares with each server's completion handler. The RunState
 * holds both routers, counts the servers still serving, keeps the first reported failure, and owns
 * a timer that never expires by itself and is cancelled only to wake Run. A context callback shuts
 * each server down, and each server reports back through report and serverEnded.
 */
#include "admin/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>

#include "admin/guard.h"
#include "admin/handlers.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/server.h"

namespace zav::admin {
namespace {

// Shared by Run and its server tasks: the first failure, the servers still running, and a timer
// that wakes Run when either changes.
struct RunState : std::enable_shared_from_this<RunState> {
  explicit RunState(http::asio::any_io_executor ex) : wake(ex, std::chrono::steady_clock::time_point::max()) {}
  std::mutex mu;
  base::Error failure;
  int running = 0;
  http::asio::steady_timer wake;
  Router adminRouter;
  Router publicRouter;

  void report(base::Error err) {
    std::lock_guard lock(mu);
    // Only the first failure is kept; later ones, such as a second server also failing, are
    // dropped.
    if (!failure) failure = std::move(err);
    // The timer's expiry is the far future, so cancelling its pending wait is what wakes Run's
    // loop; the cancel is posted to run on the timer's executor.
    http::asio::post(wake.get_executor(), [self = shared_from_this()] { self->wake.cancel(); });
  }
  void serverEnded() {
    std::lock_guard lock(mu);
    --running;
    http::asio::post(wake.get_executor(), [self = shared_from_this()] { self->wake.cancel(); });
  }
};

void startServer(const std::shared_ptr<RunState>& state, const base::ContextPtr& ctx, http::IoPool& pool,
                 const std::string& name, const std::string& address, http::Handler handler,
                 const ServiceTimeouts& timeouts) {
  http::ServerOptions opts;
  opts.name = name;
  opts.headerTimeout = timeouts.headerTimeout;
  auto server = http::Server::create(pool, opts, std::move(handler));
  // A failed listen is reported but never counted in running, so Run does not wait for a server
  // that never started.
  if (auto err = server->listen(address)) {
    state->report(base::wrapf(err, "{}: {}", name));
    return;
  }
  {
    std::lock_guard lock(state->mu);
    // Counted before serving starts, so the completion handler's decrement always has a matching
    // increment.
    ++state->running;
  }
  auto grace = timeouts.shutdownGrace;
  // When the context ends, the server is asked to shut down within the grace period; serve then
  // finishes and the completion handler below runs.
  auto callback = ctx->onDone([server, grace](const base::Error&) { server->shutdown(grace); });
  base::log::printf("[{}] listening {}", name, address);
  http::asio::co_spawn(pool.at(0), server->serve(),
                       [state, server, ctx, callback, name](std::exception_ptr, base::Error err) {
                         ctx->removeCallback(callback);
                         // Errors that arrive after the context ended belong to shutdown and are
                         // not reported; the context callback is removed first so it no longer
                         // fires for this finished server.
                         if (err && !ctx->done()) state->report(base::wrapf(err, "{}: {}", name));
                         state->serverEnded();
                       });
}

}  // namespace

http::Task<base::Error> Run(base::ContextPtr ctx, share::Repository* repo, ShareDisconnectFunc disconnect,
                            edge::ShareSessionRegistry* sessions, edge::TCPSessionRegistry* tcpSessions,
                            Options options, http::IoPool& pool, ExtraRoutes extraAdminRoutes,
                            ServiceTimeouts timeouts) {
  options.normalize();
  if (auto err = validateListenHost(options.Listen, true)) co_return err;
  const std::string mintBase = options.ShareMintBaseURL();

  // Bound to Run's own executor, which is where the wake-up cancels are posted and where Run
  // waits.
  auto state = std::make_shared<RunState>(co_await http::asio::this_coro::executor);
  qrcodeHandlers shared{repo, mintBase, options.edgeAccess(), nullptr, sessions, tcpSessions};
  // Only the admin copy gets the disconnect hook; the public routes are built from the copy whose
  // hook stays null.
  qrcodeHandlers admin = shared;
  admin.disconnect = std::move(disconnect);
  registerQRCodeRoutes(state->adminRouter, admin);
  if (extraAdminRoutes) extraAdminRoutes(state->adminRouter);
  // Wakes Run when the context ends, so it can start waiting for the servers to drain.
  auto wakeOnCancel = ctx->onDone([state](const base::Error&) {
    http::asio::post(state->wake.get_executor(), [state] { state->wake.cancel(); });
  });

  startServer(state, ctx, pool, "admin", options.Listen,
              localhostOnly([state](http::Request& req, http::ResponseWriter& w) -> http::Task<void> {
                co_await state->adminRouter.serve(req, w);
              }),
              timeouts);
  // The public server starts only when PublicListen has text other than spaces.
  if (!base::trimSpace(options.PublicListen).empty()) {
    registerQRCodePublicRoutes(state->publicRouter, shared);
    startServer(state, ctx, pool, "public", options.PublicListen,
                [state](http::Request& req, http::ResponseWriter& w) -> http::Task<void> {
                  co_await state->publicRouter.serve(req, w);
                },
                timeouts);
    base::log::printf(
        "[public] 外网 Share: GET /qrcode/shares/{{key}}、/qrcode/mint/{{key}}、POST /qrcode/shares/{{key}}/reset、POST "
        "/qrcode/ping、POST /qrcode/tcp/session、POST /qrcode/tcp/session/upstream、/qrcode/shares/{{key}}/qrcode.png；根 "
        "URL={}",
        mintBase);
  } else {
    base::log::line("[public] 未启用外网 Share 端（public_url 为空）");
  }

  for (;;) {
    {
      std::lock_guard lock(state->mu);
      // A failure wins even during shutdown: Run returns it at once without waiting for the other
      // server to end.
      if (state->failure) {
        ctx->removeCallback(wakeOnCancel);
        co_return state->failure;
      }
      // Normal exit: the context ended and every started server has called serverEnded.
      if (ctx->done() && state->running == 0) break;
    }
    state->wake.expires_at(std::chrono::steady_clock::time_point::max());
    // as_tuple turns the cancellation into a returned error code instead of a thrown exception.
    co_await state->wake.async_wait(http::asio::as_tuple(http::asio::use_awaitable));
  }
  ctx->removeCallback(wakeOnCancel);
  // With no failure, the result is the context's own reason.
  co_return ctx->err();
}

}  // namespace zav::admin
