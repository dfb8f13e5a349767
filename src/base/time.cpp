/*
 * Formats and parses UTC days and RFC 3339 timestamps on top of std::chrono. Parsing goes through
 * dayAt, which reads the YYYY-MM-DD prefix and checks that it is a real calendar date, and then
 * through digits for each fixed-width field. Formatting builds the date part with formatDay. When
 * a fraction is wanted, it is spliced in just before the final Z.
 */
#include "base/time.h"

#include <fmt/format.h>

namespace zav::base {
namespace {

using namespace std::chrono;

// Reads exactly `width` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::optional<Day> dayAt(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  Day day{year{y}, month{static_cast<unsigned>(m)}, std::chrono::day{static_cast<unsigned>(d)}};
  // year_month_day::ok rejects month 13 or day 30 of February, which the digit checks alone would
  // accept.
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace

Instant now() { return time_point_cast<nanoseconds>(Clock::now()); }

Day utcDay(Instant t) { return Day{floor<days>(t)}; }

std::string formatDay(Day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::optional<Day> parseDay(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return dayAt(text);
}

std::optional<Instant> parseRFC3339(std::string_view s) {
  auto day = dayAt(s);
  int hh = 0, mm = 0, ss = 0;
  if (!day || s.size() < 20 || s[10] != 'T' || !digits(s, 11, 2, hh) || s[13] != ':' ||
      !digits(s, 14, 2, mm) || s[16] != ':' || !digits(s, 17, 2, ss)) {
    return std::nullopt;
  }
  // A seconds field of 60 is rejected. The separator must be an upper-case T, and a zone given as
  // a letter must be an upper-case Z.
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  std::size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    std::size_t start = ++pos;
    std::int64_t ns = 0;
    int used = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but ignored, which truncates rather than rounds.
      // Shorter fractions are padded, so ".5" becomes 500000000 ns.
      if (used < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++used;
      }
      ++pos;
    }
    // A "." or "," with no digits after it is refused.
    if (pos == start) return std::nullopt;
    for (; used < 9; ++used) ns *= 10;
    frac = nanoseconds{ns};
  }
  if (pos >= s.size()) return std::nullopt;
  seconds offset{0};
  if (s[pos] == 'Z' && pos + 1 == s.size()) {
    // UTC
  } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size()) {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = hours{oh} + minutes{om};
    if (s[pos] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // The offset is subtracted to reach UTC, so 10:00:00+02:00 yields 08:00:00 on the same day.
  return Instant{sys_days{*day}} + hours{hh} + minutes{mm} + seconds{ss} + frac - offset;
}

std::string formatRFC3339(Instant t) {
  // floor rather than a cast, so instants before the epoch still give a time of day in the range
  // 00:00:00 to 23:59:59.
  auto secs = floor<seconds>(t);
  auto dp = floor<days>(secs);
  hh_mm_ss hms{secs - dp};
  return fmt::format("{}T{:02}:{:02}:{:02}Z", formatDay(Day{dp}), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string formatRFC3339Nano(Instant t) {
  auto secs = floor<seconds>(t);
  std::string out = formatRFC3339(t);
  auto ns = (t - secs).count();
  if (ns == 0) return out;
  // ns is between 1 and 999999999 here. Half a second prints as .500000000, loses its trailing
  // zeros to become .5, and is inserted before the final Z.
  std::string frac = fmt::format(".{:09}", ns);
  while (frac.back() == '0') frac.pop_back();
  out.insert(out.size() - 1, frac);
  return out;
}

Instant atTime(Day d, int hour, int minute, int second) {
  // There are no range checks, so an hour of 24 gives midnight of the next day.
  return Instant{sys_days{d}} + hours{hour} + minutes{minute} + seconds{second};
}

}  // namespace zav::base
