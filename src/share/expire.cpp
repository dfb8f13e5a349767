/*
 * Parses, checks and prints share expiry dates; ParseExpireDate turns any accepted date into the
 * instant 23:59:59 of a UTC day.
 */
#include "share/expire.h"

#include "base/strings.h"

namespace zav::share {
Result<std::optional<Instant>> ParseExpireDate(std::string_view text) {
  std::string_view s = base::trimSpace(text);
  if (s.empty()) return std::optional<Instant>();
  std::optional<base::Day> day = base::parseDay(s);
  if (!day) {
    // A timestamp counts by its UTC day: "2026-12-31T08:00:00+09:00" falls on 2026-12-30 and
    // expires at the end of that day.
    if (auto t = base::parseRFC3339(s)) day = base::utcDay(*t);
  }
  if (!day) {
    return base::errorf("到期时间格式无效，请使用 {}（如 2026-12-31），留空表示永久", ExpireDateSample);
  }
  return std::optional<Instant>(base::atTime(*day, 23, 59, 59));
}

Error validateExpireDateAfterToday(const std::optional<Instant>& expireAt, Instant now) {
  if (!expireAt) return {};
  base::Day today = base::utcDay(now);
  // An expiry day equal to today fails as well, so an expiry set for today is refused.
  if (base::utcDay(*expireAt) <= today) {
    return base::errorf("到期日期必须晚于今天（{}），留空表示永久", base::formatDay(today));
  }
  return {};
}

Error ValidateExpireDateAfterToday(const std::optional<Instant>& expireAt) {
  return validateExpireDateAfterToday(expireAt, base::now());
}

std::string FormatExpireAt(const std::optional<Instant>& expireAt) {
  if (!expireAt) return "永久";
  return base::formatDay(base::utcDay(*expireAt));
}

}  // namespace zav::share
