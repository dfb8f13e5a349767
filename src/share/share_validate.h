// Input checks before a share is written, and the rule that decides whether a share may carry
// traffic right now.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "share/errors.h"
#include "share/share.h"

namespace zav::share {

Error validateCreate(std::string_view key, std::int64_t used, std::int64_t total,
                     const std::optional<Instant>& expireAt, std::string_view status,
                     std::string_view remark);
Error validateUpdate(std::int64_t total, const std::optional<Instant>& expireAt,
                     std::string_view status, std::string_view remark);

// Nothing when the share may carry traffic, else ErrNotFound (no share), ErrShareExpired,
// ErrShareQuotaExceeded or ErrShareDisabled. `extra` is the caller's count of bytes counted but
// not yet written back; negative counts as 0.
Error ValidateShareUsableWithExtra(const Share* share, std::int64_t extra);
Error ValidateShareUsable(const Share* share);
inline Error ValidateShareUsableWithExtra(const Share& share, std::int64_t extra) {
  return ValidateShareUsableWithExtra(&share, extra);
}
inline Error ValidateShareUsable(const Share& share) { return ValidateShareUsable(&share); }
// The rule at a given instant.
Error validateShareUsableAt(const Share* share, std::int64_t extra, Instant now);

}  // namespace zav::share
