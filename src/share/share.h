// The share record and the views of it that travel outside the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace zav::share {

using base::Instant;

inline constexpr std::string_view StatusActive = "active";
inline constexpr std::string_view StatusDisabled = "disabled";
inline constexpr std::string_view StatusExpired = "expired";

struct Share {
  std::int64_t ID = 0;
  std::string Key;
  std::string TokenKey;
  std::string Owner;
  std::int64_t UsedTraffic = 0;
  std::int64_t TotalTraffic = 0;  // 0 or less: no quota
  std::optional<Instant> ExpireAt;  // always 23:59:59 UTC of a day; none = never expires
  std::string Status;
  std::string Remark;

  bool operator==(const Share&) const = default;
};

// What the public server shows of a share: everything but the token key.
struct SharePublic {
  std::int64_t ID = 0;
  std::string Key;
  std::string Owner;
  std::int64_t UsedTraffic = 0;
  std::int64_t TotalTraffic = 0;
  std::optional<Instant> ExpireAt;
  std::string Status;
  std::string Remark;
};

SharePublic ToSharePublic(const Share& s);

// One entry of a share's token list.
struct ShareToken {
  std::string Token;
  std::string Owner;
  Instant CreatedAt{};

  bool operator==(const ShareToken&) const = default;
};

}  // namespace zav::share
