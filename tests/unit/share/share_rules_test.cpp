/*
 * Checks the pure share rules with table-driven cases: parsing an expiry string into the last
 * second of a UTC day, refusing expiries that are not after today, formatting expiries, the order
 * in which create and update validation report errors, the usability rule that combines status,
 * expiry and quota, status labels and GB conversion, and key generation. Each table is walked in a
 * loop, and the failure stream carries the input or case index so a failing row can be found. Most
 * time-dependent cases pass a fixed instant. The few that use base::now() keep a margin of whole
 * days, so the time of day cannot change their outcome.
 */
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "share/expire.h"
#include "share/labels.h"
#include "share/share_key.h"
#include "share/share_validate.h"

namespace zav::share {
namespace {

// Builds an Instant at a UTC wall-clock time through base::atTime on a calendar Day. Every
// expected instant below is built this way, so comparisons are exact to the second.
Instant utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return base::atTime(base::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}},
                      hh, mm, ss);
}

// The expected text of every format error. It embeds ExpireDateSample, so the expectation follows
// that constant if it changes.
const std::string kFormatMessage =
    std::string("到期时间格式无效，请使用 ") + std::string(ExpireDateSample) + "（如 2026-12-31），留空表示永久";

// Leading and trailing ASCII whitespace and U+3000 are trimmed. A timestamp is first moved to UTC
// and then pushed to 23:59:59 of that UTC day. For example, 2026-12-31T01:00:00+08:00 is
// 2026-12-30T17:00Z, giving 30 Dec, and 20:00:00.5-05:00 is 01:00:00.5Z on 1 Jan 2027. Blank input
// yields nullopt (permanent) with no error.
TEST(ParseExpireDate, AcceptsDayOrTimestampAndNormalisesToEndOfUtcDay) {
  struct Case {
    const char* in;
    std::optional<Instant> want;
  } cases[] = {
      {"2026-12-31", utc(2026, 12, 31, 23, 59, 59)},
      {" \t2026-12-31\n", utc(2026, 12, 31, 23, 59, 59)},
      {"\u30002026-12-31\u3000", utc(2026, 12, 31, 23, 59, 59)},
      {"2026-12-31T01:00:00+08:00", utc(2026, 12, 30, 23, 59, 59)},
      {"2026-12-31T00:00:00Z", utc(2026, 12, 31, 23, 59, 59)},
      {"2026-12-31T20:00:00.5-05:00", utc(2027, 1, 1, 23, 59, 59)},
      {"", std::nullopt},
      {"  \u3000 ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseExpireDate(c.in);
    // ASSERT stops at the first unexpected error, so its message is printed before a value
    // comparison could hide it.
    ASSERT_FALSE(got.err) << c.in << ": " << got.err.message();
    EXPECT_EQ(got.value, c.want) << c.in;
  }
  // Slashes, unpadded month or day, a day that does not exist, hour 25, a space in place of T, and
  // words are all refused with the same message.
  for (const char* bad : {"2026/12/31", "2026-2-3", "2026-02-30", "2026-12-31T25:00:00Z",
                          "2026-12-31 10:00:00", "tomorrow", "null"}) {
    auto got = ParseExpireDate(bad);
    ASSERT_TRUE(got.err) << bad;
    EXPECT_EQ(got.err.message(), kFormatMessage) << bad;
  }
}

// With now at 23:59:59 on 13 Dec, the end of 14 Dec is the earliest accepted expiry. The end of
// today, even when it equals now, is refused. The message names today's UTC date.
TEST(ValidateExpireDateAfterToday, TomorrowIsTheEarliestDay) {
  Instant now = utc(2026, 12, 13, 23, 59, 59);
  EXPECT_FALSE(validateExpireDateAfterToday(std::nullopt, now));
  EXPECT_FALSE(validateExpireDateAfterToday(utc(2026, 12, 14, 23, 59, 59), now));
  for (Instant bad : {utc(2026, 12, 13, 23, 59, 59), utc(2020, 1, 1, 23, 59, 59)}) {
    Error err = validateExpireDateAfterToday(bad, now);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "到期日期必须晚于今天（2026-12-13），留空表示永久");
  }
  // The capitalised wrapper reads the real clock. Two days ahead passes at any hour, while now is
  // always refused.
  EXPECT_FALSE(ValidateExpireDateAfterToday(base::now() + std::chrono::days(2)));
  EXPECT_TRUE(ValidateExpireDateAfterToday(base::now()));
}

TEST(FormatExpireAt, PermanentOrUtcDay) {
  EXPECT_EQ(FormatExpireAt(std::nullopt), "永久");
  EXPECT_EQ(FormatExpireAt(utc(2026, 12, 31, 23, 59, 59)), "2026-12-31");
}

// Each failing row breaks several rules at once, so the expected message shows which check runs
// first: key, then status, then negative traffic, then expiry. Status matching is case-sensitive,
// and an empty status is refused. Messages are compared by prefix because the expiry message goes
// on to name the date.
TEST(ValidateInput, FirstFailingStepWins) {
  auto future = std::optional<Instant>(base::now() + std::chrono::days(30));
  auto today = std::optional<Instant>(base::now());
  const std::string statusMsg = "status 必须是 active、disabled 或 expired";
  struct Case {
    const char* key;
    std::int64_t used, total;
    std::optional<Instant> expire;
    const char* status;
    std::string want;  // empty: accepted
  } cases[] = {
      {"k", 0, 0, std::nullopt, "active", ""},
      {"any:key with spaces ", 5, 10, future, "disabled", ""},
      {"k", 0, 0, std::nullopt, "expired", ""},
      {"", -1, -1, today, "bad", "key 必填"},
      {"k", -1, 0, today, "Active", statusMsg},
      {"k", 0, 0, std::nullopt, "", statusMsg},
      {"k", -1, 0, today, "active", "流量不能为负数"},
      {"k", 0, -1, std::nullopt, "active", "流量不能为负数"},
      {"k", 0, 0, today, "active", "到期日期必须晚于今天"},
  };
  for (const auto& c : cases) {
    Error err = validateCreate(c.key, c.used, c.total, c.expire, c.status, "");
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.key << "/" << c.status << ": " << err.message();
    } else {
      ASSERT_TRUE(err) << c.want;
      EXPECT_EQ(err.message().substr(0, c.want.size()), c.want);
    }
  }
  // An update has no key and ignores used traffic.
  EXPECT_EQ(validateUpdate(-1, today, "nope", "").message(), statusMsg);
  // An update checks only total traffic, so a negative total still fails and the status check
  // still comes first.
  EXPECT_EQ(validateUpdate(-1, today, "active", "").message(), "流量不能为负数");
  EXPECT_TRUE(validateUpdate(0, today, "active", ""));
  // A future expiry with status expired is accepted, and the last argument is accepted with any
  // text.
  EXPECT_FALSE(validateUpdate(0, future, "expired", "anything"));
}

// A total of 0 or -1 imposes no quota, even with 2^30 used or kMax extra. Otherwise used plus
// extra reaching total is exceeded: 100+0 of 100 and 99+1 of 100 fail, while 99-5 passes. 1+kMax
// against kMax is reported as exceeded even though the sum overflows int64. Expiry is inclusive to
// the nanosecond and wins over a full quota. Status expired gives ErrShareExpired, and any other
// text but exactly active gives ErrShareDisabled.
TEST(UsabilityRule, StatusExpiryAndQuota) {
  Instant now = utc(2026, 6, 1, 12, 0, 0);
  Instant endOfDay = utc(2026, 6, 1, 23, 59, 59);
  auto share = [](std::string status, std::int64_t used, std::int64_t total,
                  std::optional<Instant> expire = std::nullopt) {
    Share s;
    s.Key = "k";
    s.Status = std::move(status);
    s.UsedTraffic = used;
    s.TotalTraffic = total;
    s.ExpireAt = expire;
    return s;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Share s;
    std::int64_t extra;
    Instant at;
    Error want;
  } cases[] = {
      {share("active", 1 << 30, 0), 0, now, {}},
      {share("active", 5, -1), kMax, now, {}},
      {share("active", 100, 100), 0, now, ErrShareQuotaExceeded},
      {share("active", 99, 100), 0, now, {}},
      {share("active", 99, 100), 1, now, ErrShareQuotaExceeded},
      {share("active", 99, 100), -5, now, {}},
      {share("active", 1, kMax), kMax, now, ErrShareQuotaExceeded},
      {share("active", 0, 0, endOfDay), 0, endOfDay, {}},
      {share("active", 0, 0, endOfDay), 0, endOfDay + std::chrono::nanoseconds(1), ErrShareExpired},
      {share("active", 100, 100, endOfDay), 0, endOfDay + std::chrono::seconds(1), ErrShareExpired},
      {share("expired", 0, 0), 0, now, ErrShareExpired},
      {share("disabled", 0, 0), 0, now, ErrShareDisabled},
      {share("Active", 0, 0), 0, now, ErrShareDisabled},
      {share("", 0, 0), 0, now, ErrShareDisabled},
  };
  // Indexing rather than a range loop lets each failure name its case number.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Error got = validateShareUsableAt(&cases[i].s, cases[i].extra, cases[i].at);
    if (!cases[i].want) {
      EXPECT_FALSE(got) << "case " << i << ": " << got.message();
    } else {
      EXPECT_TRUE(got.is(cases[i].want)) << "case " << i << ": " << got.message();
    }
  }
  // A null share is reported as ErrNotFound, not as a status error.
  EXPECT_TRUE(ValidateShareUsable(nullptr).is(ErrNotFound));
  // A stored expiry in the past makes an active share unusable with the real clock too.
  Share past = share("active", 0, 0, utc(2020, 1, 1, 23, 59, 59));
  EXPECT_TRUE(ValidateShareUsable(past).is(ErrShareExpired));
}

// An unknown status is shown as its raw text. Only choices 0 and 1 map to a status.
TEST(Labels, StatusWordsChoicesAndGigabytes) {
  EXPECT_EQ(StatusLabel("active"), "启用");
  EXPECT_EQ(StatusLabel("disabled"), "禁用");
  EXPECT_EQ(StatusLabel("expired"), "已过期");
  EXPECT_EQ(StatusLabel("paused"), "paused");
  EXPECT_EQ(StatusFromChoice(0).value, "active");
  EXPECT_EQ(StatusFromChoice(1).value, "disabled");
  for (std::int64_t bad : {-1, 2}) {
    EXPECT_EQ(StatusFromChoice(bad).err.message(), "状态请输入 0 或 1（0=启用 1=禁用）");
  }

  // A GB is 2^30 bytes, and the product is truncated toward zero: 0.7 × 1073741824 = 751619276.8
  // gives 751619276, and -0.7 gives -751619276. An oversized value clamps to the int64 maximum,
  // and NaN gives 0.
  EXPECT_EQ(GBToBytes(1.5), 1610612736);
  EXPECT_EQ(GBToBytes(0.5), 536870912);
  EXPECT_EQ(GBToBytes(0.7), 751619276);  // truncated, not rounded
  EXPECT_EQ(GBToBytes(-0.7), -751619276);
  EXPECT_EQ(GBToBytes(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(GBToBytes(std::numeric_limits<double>::quiet_NaN()), 0);
  // Bytes are shown as GB with three decimals. 2^40 + 2^29 bytes is 1024.5 GB.
  EXPECT_EQ(FormatTrafficGB(1610612736), "1.500");
  EXPECT_EQ(FormatTrafficGB(0), "0.000");
  EXPECT_EQ(FormatTrafficGB(1073741824LL * 1024 + 536870912), "1024.500");
}

// Fifty rounds check the lowercase version-4 layout, with version nibble 4 and variant nibble 8,
// 9, a or b. The token key derived from a share key has the same layout and never equals that
// share key.
TEST(Keys, VersionFourUuidsAndTokenKeyDiffersFromShareKey) {
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 50; ++i) {
    auto key = NewShareKey();
    ASSERT_FALSE(key.err);
    EXPECT_TRUE(std::regex_match(key.value, v4)) << key.value;
    auto tokenKey = NewTokenKey(key.value);
    ASSERT_FALSE(tokenKey.err);
    EXPECT_TRUE(std::regex_match(tokenKey.value, v4)) << tokenKey.value;
    EXPECT_NE(tokenKey.value, key.value);
  }
}

}  // namespace
}  // namespace zav::share
