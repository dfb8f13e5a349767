// The edge proxy's entry point: one task per listener, the hourly sweep of unusable shares, and an
// orderly stop when the context ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "edge/tcp_sessions.h"
#include "edge/traffic_meter.h"
#include "http/io_pool.h"
#include "listeners/listener.h"

namespace zav::edge {

struct RunOptions {
  std::chrono::nanoseconds sweepInterval = std::chrono::hours(1);
  std::chrono::milliseconds httpShutdownGrace{30000};
};

class ListenerManager {
 public:
  ListenerManager(base::ContextPtr parentCtx, EdgeServices services, TCPSessionRegistry* tcpSessions,
                  http::IoPool& pool, RunOptions options);
  // Starts one task per listener and returns at once.
  void Start(const std::vector<listeners::Listener>& list);
  // Cancels every listener; `done` runs once all listener tasks have returned.
  void StopAll(std::function<void()> done);

 private:
  void taskEnded();

  base::ContextPtr parentCtx_;
  EdgeServices services_;
  TCPSessionRegistry* tcpSessions_;
  http::IoPool& pool_;
  RunOptions options_;
  std::mutex mu_;
  std::vector<base::ContextPtr> cancels_;
  int running_ = 0;
  std::function<void()> onAllEnded_;
};

// Serves the listeners until `ctx` ends; gives ctx's error then, or the validation error
// ("listener: ...") having started nothing.
http::Task<base::Error> Run(base::ContextPtr ctx, std::vector<listeners::Listener> list, EdgeServices services,
                            TCPSessionRegistry* tcpSessions, http::IoPool& pool, RunOptions options = {});

}  // namespace zav::edge
