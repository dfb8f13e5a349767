/*
 * Checks the date and time helpers. parseDay accepts only zero-padded, calendar-valid YYYY-MM-DD.
 * parseRFC3339 needs a time, an uppercase T and a Z or colon offset, and converts to UTC. The
 * formatters print UTC with trailing fractional zeros dropped.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace zav::base {
namespace {

using namespace std::chrono;

TEST(Time, ParseDay) {
  auto d = parseDay("2026-12-31");
  ASSERT_TRUE(d);
  EXPECT_EQ(formatDay(*d), "2026-12-31");
  for (const char* bad : {"2026/12/31", "2026-2-3", "2026-02-30", "2026-13-01", "2026-12-31 ", "x"}) {
    EXPECT_FALSE(parseDay(bad)) << bad;
  }
}

TEST(Time, ParseRFC3339ConvertsToUTC) {
  struct Case {
    const char* in;
    const char* utc;
  } cases[] = {
      {"2026-12-31T01:00:00+08:00", "2026-12-30T17:00:00Z"},
      {"2026-12-31T00:00:00Z", "2026-12-31T00:00:00Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00Z"},
      {"2026-12-31T10:00:00.25Z", "2026-12-31T10:00:00.25Z"},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc);
  }
  for (const char* bad : {"2026-12-31", "2026-12-31T25:00:00Z", "2026-12-31T10:00:00",
                          "2026-12-31T10:00:00+0800", "2026-12-31t10:00:00Z", "2026-12-31T10:00:00.Z"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

TEST(Time, FormatsNanosWithoutTrailingZeros) {
  Instant t = atTime(Day{year{2026}, month{1}, day{2}}, 3, 4, 5);
  EXPECT_EQ(formatRFC3339Nano(t), "2026-01-02T03:04:05Z");
  EXPECT_EQ(formatRFC3339Nano(t + nanoseconds{120000000}), "2026-01-02T03:04:05.12Z");
  EXPECT_EQ(formatRFC3339Nano(t + nanoseconds{1}), "2026-01-02T03:04:05.000000001Z");
  // formatRFC3339 drops the fraction entirely, so 999 ns does not show.
  EXPECT_EQ(formatRFC3339(t + nanoseconds{999}), "2026-01-02T03:04:05Z");
  // Going back 3:04:06 from 03:04:05 lands one second before midnight, so utcDay gives the
  // previous day.
  EXPECT_EQ(formatDay(utcDay(t - seconds{3 * 3600 + 4 * 60 + 6})), "2026-01-01");
}

}  // namespace
}  // namespace zav::base
