// The JSON forms of shares: the stored form (also the admin API's), the public view, the token
// list, and the create and update request bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "share/errors.h"
#include "share/share.h"

namespace zav::share {

// Stored form: keys "id", "key", "token_key", "owner" (omitted when empty), "used_traffic",
// "total_traffic", "status", "remark", "expire_at" (YYYY-MM-DD, omitted when none).
std::string MarshalShareJSON(const Share& s);
std::string MarshalShareListJSON(const std::vector<Share>& shares);
void writeShare(base::json::Writer& w, const Share& s);
// Keys matched ignoring letter case, unknown keys ignored.
Result<Share> UnmarshalShareJSON(std::string_view text);
// A JSON array of shares; null gives an empty list.
Result<std::vector<Share>> UnmarshalShareListJSON(std::string_view text);

// Public view; "expire_at" is a full RFC 3339 UTC timestamp.
std::string MarshalSharePublicJSON(const SharePublic& s);

// Token list entries: "token", "owner" (always written), "created_at" (RFC 3339, nanoseconds).
std::string MarshalShareTokenListJSON(const std::vector<ShareToken>& tokens);
Result<std::vector<ShareToken>> UnmarshalShareTokenListJSON(std::string_view text);

struct CreateInput {
  std::string Key;
  std::int64_t UsedTraffic = 0;
  std::int64_t TotalTraffic = 0;
  std::optional<Instant> ExpireAt;
  std::string Status;
  std::string Remark;
};

struct UpdateInput {
  std::int64_t TotalTraffic = 0;
  std::optional<Instant> ExpireAt;
  std::string Status;
  std::string Remark;
};

// Only the listed keys are read; "id", "token_key", "owner" and any other key are ignored, and a
// missing key leaves its field zero or empty.
Result<CreateInput> DecodeCreateInput(std::string_view body);
Result<UpdateInput> DecodeUpdateInput(std::string_view body);
std::string MarshalCreateInput(std::string_view key, std::int64_t used, std::int64_t total,
                               const std::optional<Instant>& expireAt, std::string_view status,
                               std::string_view remark);
std::string MarshalUpdateInput(std::int64_t total, const std::optional<Instant>& expireAt,
                               std::string_view status, std::string_view remark);

// The expiry-field rule shared by all readers: missing or null → none; a string → ParseExpireDate;
// anything else is refused.
Result<std::optional<Instant>> readExpireField(const boost::json::object& object,
                                               std::string_view name);

}  // namespace zav::share
