#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace zav::base::log {
namespace {

std::mutex sinkMutex;
std::function<void(std::string_view)> sinkFn;
// Set while a sink is installed; without one, lines go straight to standard error, whose single
// write per line keeps lines whole without a lock.
std::atomic<bool> sinkInstalled{false};

// The date and time prefix, formatted once per second and thread.
std::string_view timePrefix() {
  thread_local std::time_t second = -1;
  thread_local char text[32];
  std::time_t t = std::time(nullptr);
  if (t != second) {
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
    second = t;
  }
  return {text, 20};
}

void writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Lines held by an event-loop thread until its flush runs; past this size they are written at once
// so a loop turn that logs a flood holds a bounded amount.
constexpr std::size_t kHeldLimit = 64 * 1024;

struct HeldLines;

// Every thread that holds lines, so that a fatal line on any thread writes them all before the
// process ends. Never destroyed: threads may end after static destruction began.
std::mutex& allHeldMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<HeldLines*>& allHeld() {
  static auto* list = new std::vector<HeldLines*>;
  return *list;
}

struct HeldLines {
  // Owning thread only.
  std::function<void()> scheduleFlush;  // empty: this thread writes each line at once
  bool flushScheduled = false;
  bool listed = false;
  // The text is also written by a fatal line on another thread.
  std::mutex mu;
  std::string text;

  void writeHeld() {
    std::lock_guard lock(mu);
    writeAll(text);
    text.clear();
  }
  ~HeldLines() {
    writeHeld();
    if (listed) {
      std::lock_guard lock(allHeldMutex());
      std::erase(allHeld(), this);
    }
  }
};

HeldLines& held() {
  thread_local HeldLines h;
  return h;
}

// Writes a full line, or appends it to this thread's held lines.
void emit(std::string_view full) {
  auto& h = held();
  if (!h.scheduleFlush) {
    writeAll(full);
    return;
  }
  std::size_t size = 0;
  {
    std::lock_guard lock(h.mu);
    h.text.append(full);
    size = h.text.size();
  }
  if (size >= kHeldLimit) {
    flushHeldLines();
    return;
  }
  if (!h.flushScheduled) {
    h.flushScheduled = true;
    h.scheduleFlush();
  }
}

}  // namespace

namespace detail {

fmt::memory_buffer& startLine() {
  thread_local fmt::memory_buffer buf;
  buf.clear();
  auto prefix = timePrefix();
  buf.append(prefix.data(), prefix.data() + prefix.size());
  return buf;
}

void finishLine(fmt::memory_buffer& buf) {
  if (buf.size() == 0 || buf.data()[buf.size() - 1] != '\n') buf.push_back('\n');
  std::string_view full(buf.data(), buf.size());
  if (sinkInstalled.load(std::memory_order_acquire)) {
    std::lock_guard lock(sinkMutex);
    if (sinkFn) {
      sinkFn(full);
      return;
    }
  }
  emit(full);
}

}  // namespace detail

void line(std::string_view text) {
  auto& buf = detail::startLine();
  buf.append(text.data(), text.data() + text.size());
  detail::finishLine(buf);
}

void fatal(std::string_view text) {
  held().scheduleFlush = nullptr;
  {
    std::lock_guard lock(allHeldMutex());
    for (HeldLines* h : allHeld()) h->writeHeld();
  }
  line(text);
  std::_Exit(1);
}

void holdLinesOnThisThread(std::function<void()> scheduleFlush) {
  auto& h = held();
  h.writeHeld();
  h.scheduleFlush = std::move(scheduleFlush);
  if (!h.listed) {
    h.listed = true;
    std::lock_guard lock(allHeldMutex());
    allHeld().push_back(&h);
  }
}

void flushHeldLines() {
  auto& h = held();
  h.flushScheduled = false;
  h.writeHeld();
}

void setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sinkMutex);
  sinkFn = std::move(sink);
  sinkInstalled.store(static_cast<bool>(sinkFn), std::memory_order_release);
}

}  // namespace zav::base::log
