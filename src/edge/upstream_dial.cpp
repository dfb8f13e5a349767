/*
 * Races one dial against a time limit and an optional cancellation context, with every outcome
 * settled on the caller's executor. The dial runs as its own spawned coroutine. Its completion,
 * the deadline timer and the context callback each set a flag on a shared DialRace and cancel its
 * wake timer, and the caller loops on that timer until a flag is set. Once the caller has given
 * up, the completion handler closes any connection that opens late instead of delivering it.
 */
#include "edge/upstream_dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zav::edge {

namespace asio = boost::asio;
using Dialled = std::pair<base::Error, std::shared_ptr<http::Stream>>;

namespace {

// Shared between the waiting caller, the dial's completion and the context's callback; touched
// only on the caller's executor.
struct DialRace {
  // The wake timer never expires on its own. It only wakes the waiting loop when something cancels
  // it.
  explicit DialRace(asio::any_io_executor ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  bool finished = false;
  bool abandoned = false;
  bool canceled = false;
  bool timedOut = false;
  Dialled result;
};

}  // namespace

http::Task<Dialled> dialWithin(http::DialSpec spec, std::chrono::milliseconds limit, base::ContextPtr ctx) {
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<DialRace>(ex);
  const std::string address = spec.authority;
  // A context that is already done fails the call before any dial is spawned.
  if (ctx && ctx->done()) co_return Dialled{base::errorf("dial tcp {}: operation was canceled", address), nullptr};

  asio::co_spawn(ex, http::dial(ex, std::move(spec)), [race](std::exception_ptr e, Dialled r) {
    // Set only after the caller has returned, so nobody will read `result`. Closing here keeps a
    // late connection from staying open.
    if (race->abandoned) {
      if (r.second) r.second->close();
      return;
    }
    if (e) r = Dialled{base::Error::make("dial: internal failure"), nullptr};
    race->result = std::move(r);
    race->finished = true;
    race->wake.cancel();
  });

  std::uint64_t callback = 0;
  if (ctx) {
    // The callback only posts to the caller's executor rather than touching the race directly, so
    // every flag change happens on that executor.
    callback = ctx->onDone([race, ex](const base::Error&) {
      asio::post(ex, [race] {
        race->canceled = true;
        race->wake.cancel();
      });
    });
  }
  asio::steady_timer deadline(ex, limit);
  deadline.async_wait([race](http::error_code ec) {
    // A cancelled deadline wait (the dial or the context won) reports an error code and changes
    // nothing.
    if (ec) return;
    race->timedOut = true;
    race->wake.cancel();
  });
  // The flags are checked before each wait, so a cancel that landed before the wait began is not
  // missed.
  while (!race->finished && !race->canceled && !race->timedOut) {
    co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  deadline.cancel();
  if (ctx) ctx->removeCallback(callback);
  // A finished dial wins even if the limit or the context also fired before the loop resumed.
  if (race->finished) co_return std::move(race->result);
  race->abandoned = true;
  if (race->canceled) co_return Dialled{base::errorf("dial tcp {}: operation was canceled", address), nullptr};
  co_return Dialled{base::errorf("dial tcp {}: i/o timeout", address), nullptr};
}

}  // namespace zav::edge
