// Collects counted bytes per share and writes them into the share's used traffic in batches: at
// once when a share's pending sum reaches FlushBytes, at the next tick once its oldest pending byte
// is FlushInterval old, and everything on Stop. After each write it re-checks the share and reports
// one that has become unusable.
//
// One mutex guards the tables and is held across the store writes, so Add and Pending wait while a
// share is written. Lock order: this mutex, then the repository's key lock; the report runs on a
// task of its own, outside the mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/strings.h"
#include "base/time.h"
#include "share/repository.h"

namespace zav::share {

struct TrafficBufferConfig {
  std::int64_t FlushBytes = 0;               // default 1 MiB
  std::chrono::nanoseconds FlushInterval{};  // default 60 s
  std::chrono::nanoseconds TickInterval{};   // default 10 s

  // Every field that is 0 or negative takes its default.
  TrafficBufferConfig withDefaults() const;
};

using ShareUnusableFunc = std::function<void(const std::string& shareKey)>;

class TrafficBuffer {
 public:
  // `repo` may be null (the buffer then ignores everything) and must outlive the buffer. `now` is
  // the monotonic clock that ages pending bytes; MonoClock::now when empty.
  explicit TrafficBuffer(Repository* repo, std::optional<TrafficBufferConfig> cfg = std::nullopt,
                         base::MonoNowFn now = {});
  // Ends the background task without writing (Stop writes) and waits for running reports.
  ~TrafficBuffer();
  TrafficBuffer(const TrafficBuffer&) = delete;
  TrafficBuffer& operator=(const TrafficBuffer&) = delete;

  void SetOnShareUnusable(ShareUnusableFunc fn);
  // Starts the periodic check; a second call while it runs does nothing.
  void Start();
  // Ends the periodic check, waits for it, then writes everything pending.
  void Stop();

  void Add(std::string_view shareKey, std::int64_t bytes);
  std::int64_t Pending(std::string_view shareKey);
  void FlushAll();

  // One tick: writes the shares whose oldest pending byte is at least FlushInterval old.
  void flushDue();

  const TrafficBufferConfig& config() const { return cfg_; }

 private:
  using Time = base::MonoClock::time_point;
  template <class V>
  using Map = base::StringMap<V>;

  void flushShareLocked(const std::string& shareKey);
  void checkShareUnusableLocked(const std::string& shareKey);
  void addPendingLocked(const std::string& shareKey, std::int64_t bytes, Time now);
  void run();
  void stopTask();

  Repository* repo_;
  TrafficBufferConfig cfg_;
  base::MonoNowFn now_;

  std::mutex mu_;
  Map<std::int64_t> pending_;
  Map<Time> since_;
  ShareUnusableFunc onUnusable_;

  std::mutex taskMu_;
  std::condition_variable taskCv_;
  bool stopping_ = false;
  std::thread task_;

  // Reports in flight; the destructor waits for them because a report may call back into us.
  std::mutex reportMu_;
  std::condition_variable reportCv_;
  int reports_ = 0;
};

}  // namespace zav::share
