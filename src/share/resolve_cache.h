// In-memory cache in front of token resolution: which share and owner a token belongs to, which
// tokens were just found absent, and recently read share records. Two halves, each behind its own
// reader/writer lock; no call holds both or holds one across a store read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/strings.h"
#include "base/time.h"
#include "share/share.h"

namespace zav::share {

struct ResolveCacheOptions {
  std::chrono::nanoseconds missTTL = std::chrono::seconds(3);
  std::chrono::nanoseconds shareTTL = std::chrono::seconds(10);
  // Size of the miss table at which run-out entries are purged; a flood of live misses that keeps
  // it above half of this after a purge empties it (a dropped miss only costs one store read).
  std::size_t missLimit = 65536;
  base::MonoNowFn now;  // monotonic clock; MonoClock::now when empty
};

class resolveCache {
 public:
  struct TokenHit {
    std::string shareKey;
    std::string owner;
  };

  explicit resolveCache(ResolveCacheOptions options = {});

  std::optional<TokenHit> getTokenHit(std::string_view token) const;
  bool isTokenMiss(std::string_view token) const;

  // Fills that race with removals: take the generation before reading the store and pass it to the
  // fill; any invalidation in between makes the fill a no-op, so a removed token or a replaced
  // record can never be put back by a reader that saw the old state.
  std::uint64_t tokenGeneration() const;
  std::uint64_t shareGeneration() const;

  // Stores a hit and drops the token's miss entry.
  void setTokenHit(std::string_view token, std::string_view shareKey, std::string_view owner);
  // The same, unless an invalidation happened since `generation`; says whether it stored.
  bool setTokenHit(std::string_view token, std::string_view shareKey, std::string_view owner,
                   std::uint64_t generation);
  // Drops the token's hit and records it as absent for missTTL.
  void setTokenMiss(std::string_view token);
  void invalidateToken(std::string_view token);

  // The share when its entry is at most shareTTL old, else null. Entries are immutable and shared,
  // so a request admits on the record without copying it.
  std::shared_ptr<const Share> getShare(std::string_view key) const;
  void setShare(const Share& share);
  bool setShare(const Share& share, std::uint64_t generation);
  void invalidateShare(std::string_view key);

  std::size_t missEntries() const;

 private:
  using Time = base::MonoClock::time_point;
  template <class V>
  using Map = base::StringMap<V>;
  struct ShareEntry {
    std::shared_ptr<const Share> share;
    Time loadedAt;
  };

  Time now() const;
  void storeHitLocked(std::string_view token, std::string_view shareKey, std::string_view owner);
  void purgeMissesLocked(Time now);

  ResolveCacheOptions opt_;

  mutable std::shared_mutex tokenMu_;
  Map<TokenHit> tokenHit_;
  Map<Time> tokenMiss_;  // instant until which the token counts as absent
  std::uint64_t tokenGen_ = 0;

  mutable std::shared_mutex shareMu_;
  Map<ShareEntry> shareHit_;
  std::uint64_t shareGen_ = 0;
};

}  // namespace zav::share
