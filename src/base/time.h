// UTC instants and calendar days.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zav::base {

using Clock = std::chrono::system_clock;
using Instant = std::chrono::time_point<Clock, std::chrono::nanoseconds>;
using Day = std::chrono::year_month_day;

Instant now();

// The UTC calendar day of an instant.
Day utcDay(Instant t);
// YYYY-MM-DD.
std::string formatDay(Day d);
// Parses exactly YYYY-MM-DD (four-digit year, two-digit month and day, a real date).
std::optional<Day> parseDay(std::string_view text);
// Parses an RFC 3339 timestamp with a zone ("Z" or +hh:mm / -hh:mm), fraction optional.
std::optional<Instant> parseRFC3339(std::string_view text);
// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped, suffix Z.
std::string formatRFC3339Nano(Instant t);
// RFC 3339 in UTC without fraction, suffix Z.
std::string formatRFC3339(Instant t);
// hh:mm:ss of a day, as an instant.
Instant atTime(Day d, int hour, int minute, int second);

// A monotonic clock that tests can replace.
using MonoClock = std::chrono::steady_clock;
using MonoNowFn = std::function<MonoClock::time_point()>;

}  // namespace zav::base
