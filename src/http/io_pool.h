// One io_context per thread; a connection stays on the context it was accepted or dialled on, so
// its state needs no lock.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zav::http {

class IoPool {
 public:
  // `threads` == 0 means one per core.
  explicit IoPool(std::size_t threads = 0);
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // Round-robin choice of a context for a new connection.
  boost::asio::io_context& next();
  boost::asio::io_context& at(std::size_t i) { return *contexts_[i]; }
  std::size_t size() const { return contexts_.size(); }
  // Stops every context and joins the threads (also done by the destructor).
  void stop();

 private:
  // An io_context whose pending work can be dropped without destroying it: handlers left on one
  // context may own objects of another (a server's acceptor), so every context drops its handlers
  // before any context is destroyed.
  struct Context : boost::asio::io_context {
    using io_context::io_context;
    void dropPendingWork() { shutdown(); }
  };
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace zav::http
