// The stored record of one token.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "share/errors.h"

namespace zav::share {

struct tokenRecord {
  std::string ShareKey;
  std::string Owner;
  base::Instant CreatedAt{};
};

// {"share_key":…,"owner":… (omitted when empty),"created_at":RFC 3339 with nanoseconds}
std::string marshalTokenRecord(const tokenRecord& r);
Result<tokenRecord> unmarshalTokenRecord(std::string_view text);

}  // namespace zav::share
