/*
 * Starts every configured listener as its own coroutine under a child context and waits for them
 * to finish. ListenerManager counts the running tasks under a mutex, keeps the child contexts for
 * cancellation, and runs a stop callback once the count reaches zero. Run cancels through it after
 * ctx ends and waits on a private context that the callback cancels.
 */
#include "edge/runner.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/quote.h"
#include "edge/http_edge.h"
#include "edge/share_sessions.h"
#include "edge/tcp_edge.h"

namespace zav::edge {
namespace {

http::Task<base::Error> runListener(base::ContextPtr ctx, listeners::Listener l, EdgeServices services,
                                    TCPSessionRegistry* tcpSessions, http::IoPool& pool, RunOptions options) {
  // Only "tcp" and "http" modes are served here; any other mode ends this task with an error that
  // Start's handler logs.
  if (l.Mode == "tcp") co_return co_await runTCP(ctx, l, services, tcpSessions, pool);
  if (l.Mode == "http") {
    HttpEdgeOptions httpOptions;
    httpOptions.shutdownGrace = options.httpShutdownGrace;
    co_return co_await runHTTP(ctx, l, services, pool, httpOptions);
  }
  co_return base::errorf("unsupported mode {}", base::quote(l.Mode));
}

// Resolves when `ctx` ends, on the awaiting coroutine's executor.
http::Task<void> waitDone(const base::ContextPtr& ctx) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    std::chrono::steady_clock::time_point::max());
  // The callback is registered before the first done() check, so an end in between still posts the
  // cancel, which runs on the timer's own executor; as_tuple keeps the cancelled wait from
  // throwing.
  auto id = ctx->onDone([timer](const base::Error&) { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
  while (!ctx->done()) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  ctx->removeCallback(id);
}

}  // namespace

ListenerManager::ListenerManager(base::ContextPtr parentCtx, EdgeServices services, TCPSessionRegistry* tcpSessions,
                                 http::IoPool& pool, RunOptions options)
    : parentCtx_(std::move(parentCtx)),
      services_(services),
      tcpSessions_(tcpSessions),
      pool_(pool),
      options_(options) {}

void ListenerManager::Start(const std::vector<listeners::Listener>& list) {
  for (const auto& l : list) {
    auto child = parentCtx_->child();
    {
      std::lock_guard lock(mu_);
      cancels_.push_back(child);
      // The count rises before the spawn, so each task's taskEnded has an increment to match.
      ++running_;
    }
    asio::co_spawn(pool_.next(), runListener(child, l, services_, tcpSessions_, pool_, options_),
                   [this, name = l.Name](std::exception_ptr, base::Error err) {
                     // Cancellation is the normal way a listener stops, so it is not logged; the
                     // exception pointer is ignored.
                     if (err && !base::isError(err, base::ErrCanceled)) {
                       base::log::printf("listener {}: {}", base::quote(name), err.message());
                     }
                     taskEnded();
                   });
  }
}

void ListenerManager::taskEnded() {
  std::function<void()> done;
  {
    std::lock_guard lock(mu_);
    // The stop callback is taken out under the lock but called after the lock is released, and
    // only by the task that brings the count to zero.
    if (--running_ == 0) done.swap(onAllEnded_);
  }
  if (done) done();
}

void ListenerManager::StopAll(std::function<void()> done) {
  std::vector<base::ContextPtr> cancels;
  bool none = false;
  {
    std::lock_guard lock(mu_);
    cancels.swap(cancels_);
    none = running_ == 0;
    // With tasks still running, the callback waits for the last taskEnded; with none, it is called
    // right here, after the children were cancelled.
    if (!none) onAllEnded_ = std::move(done);
  }
  for (auto& c : cancels) c->cancel();
  if (none && done) done();
}

http::Task<base::Error> Run(base::ContextPtr ctx, std::vector<listeners::Listener> list, EdgeServices services,
                            TCPSessionRegistry* tcpSessions, http::IoPool& pool, RunOptions options) {
  if (auto err = listeners::ValidateList(list)) co_return base::wrapf(err, "listener: {}");
  // The completion handlers reach the manager through a raw this, so Run holds it until StopAll
  // has reported every task ended.
  auto manager = std::make_shared<ListenerManager>(ctx, services, tcpSessions, pool, options);
  auto watch = StartShareSessionWatch(ctx, services.repo, services.traffic, services.sessions, options.sweepInterval);
  manager->Start(list);
  base::log::printf("[edge] 本机转发已就绪；HTTP/WS/gRPC 用 X-ZAV-Upstream-* 头；TCP 须先 POST {} 预注册",
                    "/qrcode/tcp/session");
  co_await waitDone(ctx);

  // Every listener task has returned before Run does.
  auto stopped = base::Context::background();
  manager->StopAll([stopped] { stopped->cancel(); });
  co_await waitDone(stopped);
  co_return ctx->err();
}

}  // namespace zav::edge
