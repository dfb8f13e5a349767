/*
 * Checks create and update inputs: key present, status one of the three values, traffic not
 * negative, and expiry accepted by ValidateExpireDateAfterToday. It also decides whether a share
 * may carry traffic at a given instant. That rule looks at status first, and only for active
 * shares at expiry and then quota. The public wrappers supply the current time and an extra of 0.
 */
#include "share/share_validate.h"

#include "share/expire.h"

namespace zav::share {
namespace {

Error validateStatus(std::string_view status) {
  if (status != StatusActive && status != StatusDisabled && status != StatusExpired) {
    return base::errorf("status 必须是 {}、{} 或 {}", StatusActive, StatusDisabled, StatusExpired);
  }
  return {};
}

Error negativeTraffic() { return Error::make("流量不能为负数"); }

}  // namespace

Error validateCreate(std::string_view key, std::int64_t used, std::int64_t total,
                     const std::optional<Instant>& expireAt, std::string_view status,
                     std::string_view /*remark*/) {
  if (key.empty()) return Error::make("key 必填");
  if (Error err = validateStatus(status)) return err;
  // Only creation takes a used count, so only here is it checked.
  if (used < 0 || total < 0) return negativeTraffic();
  return ValidateExpireDateAfterToday(expireAt);
}

Error validateUpdate(std::int64_t total, const std::optional<Instant>& expireAt,
                     std::string_view status, std::string_view /*remark*/) {
  if (Error err = validateStatus(status)) return err;
  if (total < 0) return negativeTraffic();
  return ValidateExpireDateAfterToday(expireAt);
}

Error validateShareUsableAt(const Share* share, std::int64_t extra, Instant now) {
  if (share == nullptr) return ErrNotFound;
  if (share->Status == StatusActive) {
    // A share is still usable at the exact ExpireAt instant.
    if (share->ExpireAt && now > *share->ExpireAt) return ErrShareExpired;
    // A total of zero or less means no quota.
    if (share->TotalTraffic <= 0) return {};
    if (extra < 0) extra = 0;
    // Wide sum: a hand-written record may hold any 64-bit values.
    if (static_cast<__int128>(share->UsedTraffic) + extra < share->TotalTraffic) return {};
    return ErrShareQuotaExceeded;
  }
  if (share->Status == StatusExpired) return ErrShareExpired;
  // Any status other than active or expired, including an empty one, is treated as disabled.
  return ErrShareDisabled;
}

Error ValidateShareUsableWithExtra(const Share* share, std::int64_t extra) {
  return validateShareUsableAt(share, extra, base::now());
}

Error ValidateShareUsable(const Share* share) { return ValidateShareUsableWithExtra(share, 0); }

}  // namespace zav::share
