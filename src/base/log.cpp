#include "base/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace zav::base::log {
namespace {

std::mutex sinkMutex;
std::function<void(std::string_view)> sinkFn;

std::string prefixed(std::string_view text) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec);
  out.append(text);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

void writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void line(std::string_view text) {
  std::string full = prefixed(text);
  std::lock_guard lock(sinkMutex);
  if (sinkFn) {
    sinkFn(full);
  } else {
    writeAll(full);
  }
}

void fatal(std::string_view text) {
  line(text);
  std::_Exit(1);
}

void setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sinkMutex);
  sinkFn = std::move(sink);
}

}  // namespace zav::base::log
