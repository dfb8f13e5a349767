// The process-wide logger: lines on standard error, each prefixed "YYYY/MM/DD hh:mm:ss " in local
// time and written with one write call, so lines of many threads never interleave.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace zav::base::log {

void line(std::string_view text);

namespace detail {
// The calling thread's line buffer, holding the time prefix; the text is formatted after it.
fmt::memory_buffer& startLine();
void finishLine(fmt::memory_buffer& buf);
}  // namespace detail

template <class... A>
void printf(fmt::format_string<A...> f, A&&... a) {
  auto& buf = detail::startLine();
  fmt::format_to(std::back_inserter(buf), f, std::forward<A>(a)...);
  detail::finishLine(buf);
}

// Logs the line and ends the process with status 1 at once (no destructors, no stop steps).
[[noreturn]] void fatal(std::string_view text);

template <class... A>
[[noreturn]] void fatalf(fmt::format_string<A...> f, A&&... a) {
  fatal(fmt::format(f, std::forward<A>(a)...));
}

// Tests capture the log here: the sink receives each full line, prefix and line feed included.
// An empty function restores standard error.
void setSink(std::function<void(std::string_view)> sink);

}  // namespace zav::base::log
