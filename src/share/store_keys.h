// The store key layout. Parts are joined without escaping; keep that in mind wherever two texts
// end up in one key (the owner-token key).
#pragma once

#include <string>
#include <string_view>

namespace zav::share::keys {

inline constexpr std::string_view ShareSeq = "qrcode:share:seq";
inline constexpr std::string_view ShareKeys = "qrcode:share:keys";

inline std::string cat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

inline std::string shareRecord(std::string_view key) { return cat("qrcode:share:record:", key); }
inline std::string tokenRecord(std::string_view token) { return cat("qrcode:token:record:", token); }
inline std::string shareTokens(std::string_view key) { return cat("qrcode:share:tokens:", key); }
inline std::string shareOwners(std::string_view key) { return cat("qrcode:share:owners:", key); }
inline std::string ownerToken(std::string_view key, std::string_view owner) {
  return cat(cat("qrcode:share:owner_token:", key), cat(":", owner));
}

}  // namespace zav::share::keys
