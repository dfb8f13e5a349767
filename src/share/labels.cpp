/*
 * Converts share values between stored and displayed forms: status words to labels, console
 * choices to status words, and gigabytes to and from byte counts.
 */
#include "share/labels.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "share/share.h"

namespace zav::share {

std::string StatusLabel(std::string_view status) {
  if (status == StatusActive) return "启用";
  if (status == StatusDisabled) return "禁用";
  if (status == StatusExpired) return "已过期";
  return std::string(status);
}

Result<std::string> StatusFromChoice(std::int64_t choice) {
  switch (choice) {
    case 0:
      return std::string(StatusActive);
    case 1:
      return std::string(StatusDisabled);
    default:
      return Error::make("状态请输入 0 或 1（0=启用 1=禁用）");
  }
}

std::int64_t GBToBytes(double gb) {
  double bytes = gb * static_cast<double>(BytesPerGB);
  // Converting an out-of-range double is undefined; the console refuses such input anyway.
  if (std::isnan(bytes)) return 0;
  // 2^63 is above the largest int64 while -2^63 fits, hence >= above and < below; 1.5 GB gives
  // 1610612736 bytes.
  if (bytes >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (bytes < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(bytes);
}

std::string FormatTrafficGB(std::int64_t bytes) {
  // 1610612736 bytes prints as "1.500".
  return fmt::format("{:.3f}", static_cast<double>(bytes) / static_cast<double>(BytesPerGB));
}

}  // namespace zav::share
