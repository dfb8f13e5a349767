// Shares and their tokens over the store, with the resolve cache in front of token resolution.
//
// Every operation that reads a share record and writes it back (create, update, delete, used
// traffic, mint, reset, token deletion) runs under a per-key lock, so concurrent changes of one
// share never overwrite each other. The repository never calls the traffic buffer, which holds its
// own mutex while it writes through here: the lock order is always buffer, then key, then store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/errors.h"
#include "share/key_locks.h"
#include "share/resolve_cache.h"
#include "share/share.h"
#include "store/database.h"

namespace zav::share {

struct ResolvedToken {
  std::string shareKey;
  std::shared_ptr<const Share> share;  // never null in a successful result
  std::string owner;
};

struct ResetResult {
  Share share;        // with its new token key
  std::string token;  // the owner's token, which survives the reset
};

class Repository {
 public:
  // `db` must outlive the repository.
  explicit Repository(store::Database& db, ResolveCacheOptions cache = {});

  // Share half.
  Result<Share> Create(std::string_view key, std::int64_t used, std::int64_t total,
                       const std::optional<Instant>& expireAt, std::string_view status,
                       std::string_view remark);
  // Always reads the store, never the cache.
  Result<Share> GetByKey(std::string_view key);
  // In ascending byte order of the keys.
  Result<std::vector<Share>> List();
  // Replaces total, expiry, status and remark; the rest stays.
  Result<Share> Update(std::string_view key, std::int64_t total,
                       const std::optional<Instant>& expireAt, std::string_view status,
                       std::string_view remark);
  Error Delete(std::string_view key);
  // Adds written-back bytes to the share's used traffic; 0 or less does nothing.
  Error AddUsedTraffic(std::string_view key, std::int64_t bytes);

  // Token half.
  Result<std::string> MintToken(std::string_view shareKey, std::string_view tokenKey,
                                std::string_view owner);
  Result<ResolvedToken> ResolveToken(std::string_view token);
  Result<ResetResult> ResetShareTokens(std::string_view shareKey, std::string_view tokenKey,
                                       std::string_view owner, std::string_view token);
  // Oldest first.
  Result<std::vector<ShareToken>> ListTokensByShare(std::string_view shareKey);
  Error DeleteTokensByShare(std::string_view shareKey);

 private:
  Error save(const Share& share);
  Result<Share> loadShareByKey(std::string_view key);

  Error deleteTokensByShareLocked(std::string_view shareKey);
  Result<std::string> generateToken();
  Result<std::string> getOwnerToken(std::string_view shareKey, std::string_view owner);
  Error setOwnerToken(std::string_view shareKey, std::string_view owner, std::string_view token);
  Error deleteOwnerToken(std::string_view shareKey, std::string_view owner);
  Error deleteToken(std::string_view shareKey, std::string_view token);
  Error validateOwnerToken(std::string_view shareKey, std::string_view owner,
                           std::string_view token);

  store::Database& db_;
  resolveCache cache_;
  KeyLocks locks_;
};

}  // namespace zav::share
