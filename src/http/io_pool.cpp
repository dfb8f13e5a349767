#include "http/io_pool.h"

#include <boost/asio/post.hpp>

#include "base/log.h"

namespace zav::http {

IoPool::IoPool(std::size_t threads) {
  // Hint 1: each context is run by one thread, which spares the scheduler cross-thread wake-ups;
  // posting from other threads stays safe.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < threads; ++i) {
    contexts_.push_back(std::make_unique<Context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
  for (auto& ctx : contexts_) {
    threads_.emplace_back([c = ctx.get()] {
      // Log lines of one loop turn go out in one write, behind the handlers that were ready.
      base::log::holdLinesOnThisThread([c] { boost::asio::post(*c, [] { base::log::flushHeldLines(); }); });
      c->run();
      base::log::flushHeldLines();
    });
  }
}

IoPool::~IoPool() {
  stop();
  for (auto& ctx : contexts_) ctx->dropPendingWork();
}

boost::asio::io_context& IoPool::next() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoPool::stop() {
  guards_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace zav::http
