/*
 * Add accumulates bytes per share under mu_ and writes a share at once when it reaches FlushBytes;
 * the run thread calls flushDue every TickInterval; Stop and FlushAll write everything. A flush
 * removes the share's entry before writing and re-adds the bytes when the repository write fails,
 * so they are retried later. Unusable-share reports run on detached threads counted by reports_.
 */
#include "share/traffic_buffer.h"

#include <limits>
#include <vector>

#include "base/log.h"
#include "share/share_validate.h"

namespace zav::share {

TrafficBufferConfig TrafficBufferConfig::withDefaults() const {
  TrafficBufferConfig c = *this;
  if (c.FlushBytes <= 0) c.FlushBytes = 1048576;
  if (c.FlushInterval <= std::chrono::nanoseconds::zero()) c.FlushInterval = std::chrono::seconds(60);
  if (c.TickInterval <= std::chrono::nanoseconds::zero()) c.TickInterval = std::chrono::seconds(10);
  return c;
}

TrafficBuffer::TrafficBuffer(Repository* repo, std::optional<TrafficBufferConfig> cfg,
                             base::MonoNowFn now)
    : repo_(repo), cfg_(cfg.value_or(TrafficBufferConfig{}).withDefaults()), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::MonoClock::now(); };
}

TrafficBuffer::~TrafficBuffer() {
  stopTask();
  std::unique_lock lock(reportMu_);
  // Report threads capture this, so the buffer must outlive each of them.
  reportCv_.wait(lock, [this] { return reports_ == 0; });
}

void TrafficBuffer::SetOnShareUnusable(ShareUnusableFunc fn) {
  std::lock_guard lock(mu_);
  onUnusable_ = std::move(fn);
}

void TrafficBuffer::Start() {
  if (repo_ == nullptr) return;
  std::lock_guard lock(taskMu_);
  if (task_.joinable()) return;
  stopping_ = false;
  task_ = std::thread([this] { run(); });
}

void TrafficBuffer::run() {
  std::unique_lock lock(taskMu_);
  for (;;) {
    // The wait returns true only once stopping_ is set. A timeout runs one tick with taskMu_
    // released, so stopTask can set the flag meanwhile.
    if (taskCv_.wait_for(lock, cfg_.TickInterval, [this] { return stopping_; })) return;
    lock.unlock();
    flushDue();
    lock.lock();
  }
}

void TrafficBuffer::stopTask() {
  std::thread task;
  {
    std::lock_guard lock(taskMu_);
    stopping_ = true;
    task = std::move(task_);
  }
  taskCv_.notify_all();
  if (task.joinable()) task.join();
}

void TrafficBuffer::Stop() {
  stopTask();
  FlushAll();
}

void TrafficBuffer::addPendingLocked(const std::string& shareKey, std::int64_t bytes, Time now) {
  auto [it, inserted] = pending_.try_emplace(shareKey, 0);
  // A new or emptied entry starts its age now, so since_ holds the time the oldest still-pending
  // byte arrived.
  if (inserted || it->second <= 0) {
    it->second = 0;
    since_.insert_or_assign(shareKey, now);
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Saturates: with kMax - 10 pending, adding 20 leaves kMax instead of overflowing.
  it->second = it->second > kMax - bytes ? kMax : it->second + bytes;
}

void TrafficBuffer::Add(std::string_view shareKey, std::int64_t bytes) {
  if (repo_ == nullptr || shareKey.empty() || bytes <= 0) return;
  std::string key(shareKey);
  std::lock_guard lock(mu_);
  addPendingLocked(key, bytes, now_());
  // With FlushBytes 1048576, pending 1000000 plus 100000 reaches 1100000, so the share is written
  // at once.
  if (pending_[key] >= cfg_.FlushBytes) flushShareLocked(key);
}

std::int64_t TrafficBuffer::Pending(std::string_view shareKey) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(shareKey);
  return it == pending_.end() ? 0 : it->second;
}

void TrafficBuffer::flushDue() {
  std::lock_guard lock(mu_);
  Time t = now_();
  std::vector<std::string> due;
  for (const auto& [key, bytes] : pending_) {
    if (bytes <= 0) continue;
    auto since = since_.find(key);
    // With FlushInterval 60 s and ticks every 10 s, bytes first added at t=0 are written at the
    // first tick at or after t=60 s.
    if (since != since_.end() && t - since->second >= cfg_.FlushInterval) due.push_back(key);
  }
  for (const auto& key : due) flushShareLocked(key);
}

void TrafficBuffer::FlushAll() {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(pending_.size());
  for (const auto& [key, bytes] : pending_) keys.push_back(key);
  // Keys are copied first because flushShareLocked erases entries and may re-insert them.
  for (const auto& key : keys) flushShareLocked(key);
}

void TrafficBuffer::flushShareLocked(const std::string& shareKey) {
  auto it = pending_.find(shareKey);
  if (it == pending_.end()) return;
  std::int64_t bytes = it->second;
  pending_.erase(it);
  since_.erase(shareKey);
  if (bytes <= 0 || repo_ == nullptr) return;
  if (Error err = repo_->AddUsedTraffic(shareKey, bytes)) {
    base::log::printf("[traffic] flush share={} bytes={}: {}", shareKey, bytes, err.message());
    // Re-adding starts a fresh age, so the retry waits a full FlushInterval unless the share
    // reaches FlushBytes first.
    addPendingLocked(shareKey, bytes, now_());
    return;
  }
  checkShareUnusableLocked(shareKey);
}

void TrafficBuffer::checkShareUnusableLocked(const std::string& shareKey) {
  if (!onUnusable_ || repo_ == nullptr) return;
  auto share = repo_->GetByKey(shareKey);
  if (share.err) return;
  auto it = pending_.find(shareKey);
  std::int64_t extra = it == pending_.end() ? 0 : it->second;
  if (!ValidateShareUsableWithExtra(share.value, extra)) return;
  {
    std::lock_guard lock(reportMu_);
    ++reports_;
  }
  // The callback gets a copy of onUnusable_ and runs on its own thread, so it can call back into
  // the buffer while mu_ is still held here.
  std::thread([this, fn = onUnusable_, shareKey] {
    fn(shareKey);
    std::lock_guard lock(reportMu_);
    if (--reports_ == 0) reportCv_.notify_all();
  }).detach();
}

}  // namespace zav::share
