// The process-wide logger: lines on standard error, each prefixed "YYYY/MM/DD hh:mm:ss " in local
// time. A line is never split across write calls, so lines of many threads never interleave; an
// event-loop thread may hold its whole lines and write them together once per loop turn.
#pragma once

#include <fmt/compile.h>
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

// The same for a format given with FMT_COMPILE, which is turned into code at compile time instead
// of being parsed at every call: for the lines logged once per request.
template <class S, class... A, std::enable_if_t<fmt::detail::is_compiled_string<S>::value, int> = 0>
void printf(const S& f, A&&... a) {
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

// From now on, lines logged on the calling thread are held and written together by
// `flushHeldLines`; `scheduleFlush` is called once for each batch, when its first line is held, and
// must arrange for `flushHeldLines` to run on this thread soon (an event loop posts it behind the
// handlers that are ready). Under load this turns one write per line into one per loop turn. Lines
// go to a sink at once all the same, and a fatal line on any thread writes the lines every thread
// holds before itself.
void holdLinesOnThisThread(std::function<void()> scheduleFlush);
// Writes the calling thread's held lines; a thread that holds lines calls it before it ends.
void flushHeldLines();

// Tests capture the log here: the sink receives each full line, prefix and line feed included.
// An empty function restores standard error.
void setSink(std::function<void(std::string_view)> sink);

}  // namespace zav::base::log
