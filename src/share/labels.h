// How shares are shown to an operator: status labels, the console status choice, gigabytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "share/errors.h"

namespace zav::share {

inline constexpr std::int64_t BytesPerGB = 1073741824;

// "启用", "禁用", "已过期" for the three status words; any other text unchanged.
std::string StatusLabel(std::string_view status);
// 0 → "active", 1 → "disabled"; anything else is refused.
Result<std::string> StatusFromChoice(std::int64_t choice);
// Gigabytes × 2^30 truncated toward zero; saturates outside the 64-bit range, NaN gives 0.
std::int64_t GBToBytes(double gb);
// Bytes as gigabytes with three decimals.
std::string FormatTrafficGB(std::int64_t bytes);

}  // namespace zav::share
