// Expiry dates: a share expires at the end (23:59:59 UTC) of a calendar day, or never.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "share/errors.h"

namespace zav::share {

using base::Instant;

// The date shown in messages and prompts as the example of the accepted form.
inline constexpr std::string_view ExpireDateSample = "2030-01-31";

// YYYY-MM-DD or an RFC 3339 timestamp (its UTC day counts); blank means no expiry.
Result<std::optional<Instant>> ParseExpireDate(std::string_view text);

// The expiry day must be later than today (UTC); no expiry always passes.
Error ValidateExpireDateAfterToday(const std::optional<Instant>& expireAt);
Error validateExpireDateAfterToday(const std::optional<Instant>& expireAt, Instant now);

// "永久" or the UTC day as YYYY-MM-DD.
std::string FormatExpireAt(const std::optional<Instant>& expireAt);

}  // namespace zav::share
