/*
 * Keeps two independently locked halves. Under tokenMu_ sit token hits (share key and owner) and
 * timed miss entries; under shareMu_ sit timed share records. Readers take shared locks, writers
 * take unique locks, and the clock is read before any lock is taken. Each invalidation bumps its
 * half's generation counter, and the generation-taking fill overloads compare against it under the
 * same unique lock, so a fill begun before an invalidation is dropped. Miss entries end at their
 * stored deadline, and are purged only when inserting a new token finds the table at missLimit.
 */
#include "share/resolve_cache.h"

#include <mutex>

namespace zav::share {

resolveCache::resolveCache(ResolveCacheOptions options) : opt_(std::move(options)) {
  // An empty clock function is replaced by the monotonic clock, so now() can always be called.
  if (!opt_.now) opt_.now = [] { return base::MonoClock::now(); };
  // Raised to at least 2, so missLimit / 2 in purgeMissesLocked is at least 1.
  if (opt_.missLimit < 2) opt_.missLimit = 2;
}

resolveCache::Time resolveCache::now() const { return opt_.now(); }

std::optional<resolveCache::TokenHit> resolveCache::getTokenHit(std::string_view token) const {
  std::shared_lock lock(tokenMu_);
  auto it = tokenHit_.find(token);
  if (it == tokenHit_.end()) return std::nullopt;
  return it->second;
}

bool resolveCache::isTokenMiss(std::string_view token) const {
  Time t = now();
  std::shared_lock lock(tokenMu_);
  auto it = tokenMiss_.find(token);
  // A miss counts up to and including its deadline. An entry past it is just ignored here and left
  // for a later purge.
  return it != tokenMiss_.end() && t <= it->second;
}

std::uint64_t resolveCache::tokenGeneration() const {
  std::shared_lock lock(tokenMu_);
  return tokenGen_;
}

std::uint64_t resolveCache::shareGeneration() const {
  std::shared_lock lock(shareMu_);
  return shareGen_;
}

void resolveCache::storeHitLocked(std::string_view token, std::string_view shareKey,
                                  std::string_view owner) {
  // A hit replaces any miss entry, so a token is never both cached as present and as absent.
  if (auto it = tokenMiss_.find(token); it != tokenMiss_.end()) tokenMiss_.erase(it);
  tokenHit_.insert_or_assign(std::string(token), TokenHit{std::string(shareKey), std::string(owner)});
}

void resolveCache::setTokenHit(std::string_view token, std::string_view shareKey,
                               std::string_view owner) {
  std::unique_lock lock(tokenMu_);
  storeHitLocked(token, shareKey, owner);
}

bool resolveCache::setTokenHit(std::string_view token, std::string_view shareKey,
                               std::string_view owner, std::uint64_t generation) {
  std::unique_lock lock(tokenMu_);
  // The generation is compared under the unique lock that invalidateToken also takes, so no
  // invalidation can fall between the check and the insert.
  if (generation != tokenGen_) return false;
  storeHitLocked(token, shareKey, owner);
  return true;
}

void resolveCache::setTokenMiss(std::string_view token) {
  Time t = now();
  std::unique_lock lock(tokenMu_);
  if (auto it = tokenHit_.find(token); it != tokenHit_.end()) tokenHit_.erase(it);
  // A purge runs only when a new token would grow a full table; refreshing an existing miss never
  // triggers one. Worked example with missLimit 65536: at 65536 entries, expired ones are dropped.
  // If 40000 are left, that is at least 32768, so the table is emptied.
  if (tokenMiss_.size() >= opt_.missLimit && tokenMiss_.find(token) == tokenMiss_.end()) {
    purgeMissesLocked(t);
  }
  tokenMiss_.insert_or_assign(std::string(token), t + opt_.missTTL);
}

// Drops run-out entries; if live ones still fill half the table, drops them all, so that the
// next purge is at least missLimit/2 inserts away and the cost per insert stays constant.
void resolveCache::purgeMissesLocked(Time t) {
  // An entry is kept while t equals its deadline, which matches the inclusive test in isTokenMiss.
  std::erase_if(tokenMiss_, [t](const auto& entry) { return t > entry.second; });
  if (tokenMiss_.size() >= opt_.missLimit / 2) tokenMiss_.clear();
}

void resolveCache::invalidateToken(std::string_view token) {
  if (token.empty()) return;
  std::unique_lock lock(tokenMu_);
  if (auto it = tokenHit_.find(token); it != tokenHit_.end()) tokenHit_.erase(it);
  if (auto it = tokenMiss_.find(token); it != tokenMiss_.end()) tokenMiss_.erase(it);
  // The generation is bumped even when nothing was cached, so any fill that took the old
  // generation fails.
  ++tokenGen_;
}

std::shared_ptr<const Share> resolveCache::getShare(std::string_view key) const {
  Time t = now();
  std::shared_lock lock(shareMu_);
  auto it = shareHit_.find(key);
  // An entry exactly shareTTL old still counts. Stale entries stay in the map until they are
  // replaced or invalidated.
  if (it == shareHit_.end() || t - it->second.loadedAt > opt_.shareTTL) return nullptr;
  return it->second.share;
}

void resolveCache::setShare(const Share& share) {
  // An empty key is never cached, just as invalidateShare ignores empty keys.
  if (share.Key.empty()) return;
  Time t = now();
  // The copy is made before the lock is taken, so the critical section holds only the map insert.
  auto entry = std::make_shared<const Share>(share);
  std::unique_lock lock(shareMu_);
  shareHit_.insert_or_assign(share.Key, ShareEntry{std::move(entry), t});
}

bool resolveCache::setShare(const Share& share, std::uint64_t generation) {
  if (share.Key.empty()) return false;
  Time t = now();
  auto entry = std::make_shared<const Share>(share);
  std::unique_lock lock(shareMu_);
  if (generation != shareGen_) return false;
  shareHit_.insert_or_assign(share.Key, ShareEntry{std::move(entry), t});
  return true;
}

void resolveCache::invalidateShare(std::string_view key) {
  if (key.empty()) return;
  std::unique_lock lock(shareMu_);
  if (auto it = shareHit_.find(key); it != shareHit_.end()) shareHit_.erase(it);
  ++shareGen_;
}

std::size_t resolveCache::missEntries() const {
  std::shared_lock lock(tokenMu_);
  return tokenMiss_.size();
}

}  // namespace zav::share
