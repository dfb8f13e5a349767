// Token half of the repository: minting, resolution, reset and deletion of tokens and owner links.
#include <algorithm>

#include "base/random.h"
#include "share/repository.h"
#include "share/share_key.h"
#include "share/share_validate.h"
#include "share/store_keys.h"
#include "share/token_record.h"

namespace zav::share {

Result<std::string> Repository::generateToken() { return base::newHexToken(); }

// An absent link becomes ErrTokenNotFound, so callers can tell a missing link apart from a store
// failure, which is returned as is.
Result<std::string> Repository::getOwnerToken(std::string_view shareKey, std::string_view owner) {
  auto raw = db_.getString(keys::ownerToken(shareKey, owner));
  if (raw.err) return raw.err;
  if (!raw.value) return ErrTokenNotFound;
  return std::move(*raw.value);
}

// These are two separate store operations: if adding the owner to the set fails, the link stays
// written.
Error Repository::setOwnerToken(std::string_view shareKey, std::string_view owner,
                                std::string_view token) {
  if (Error err = db_.setString(keys::ownerToken(shareKey, owner), token)) return err;
  return db_.addMember(keys::shareOwners(shareKey), owner);
}

// Removes the token's record, its cache entries and its membership in the share's token set.
Error Repository::deleteToken(std::string_view shareKey, std::string_view token) {
  // The record goes before the cache entry. A later resolution then finds no record, and one that
  // read earlier has its hit refused by the generation check in ResolveToken.
  if (Error err = db_.deleteKey(keys::tokenRecord(token))) return err;
  cache_.invalidateToken(token);
  return db_.removeMember(keys::shareTokens(shareKey), token);
}

// Any getOwnerToken error skips token deletion, but the owner still leaves the owner set. A link
// whose token has no record counts as this share's.
Error Repository::deleteOwnerToken(std::string_view shareKey, std::string_view owner) {
  auto token = getOwnerToken(shareKey, owner);
  bool linkIsOurs = true;
  if (!token.err) {
    auto raw = db_.getString(keys::tokenRecord(token.value));
    if (raw.err) return raw.err;
    if (raw.value) {
      // The owner-token key joins share key and owner unescaped, so share "a" with owner "b:c"
      // and share "a:b" with owner "c" meet in one key. Leave a link that belongs to the other
      // share alone instead of deleting its token.
      auto rec = unmarshalTokenRecord(*raw.value);
      // A record that fails to parse counts as this share's, so its token and link are deleted
      // rather than kept.
      linkIsOurs = rec.err || (rec.value.ShareKey == shareKey && rec.value.Owner == owner);
    }
    if (linkIsOurs) {
      if (Error err = deleteToken(shareKey, token.value)) return err;
    }
  }
  // Even when the link belongs to the other share, the owner is removed from this share's owner
  // set, which is keyed by this share alone.
  if (linkIsOurs) {
    if (Error err = db_.deleteKey(keys::ownerToken(shareKey, owner))) return err;
  }
  return db_.removeMember(keys::shareOwners(shareKey), owner);
}

// The token is valid only when its record names this share and owner and the owner link still
// points at this token, so an older token of the same owner fails.
Error Repository::validateOwnerToken(std::string_view shareKey, std::string_view owner,
                                     std::string_view token) {
  auto raw = db_.getString(keys::tokenRecord(token));
  if (raw.err) return raw.err;
  if (!raw.value) return ErrInvalidOwnerToken;
  auto rec = unmarshalTokenRecord(*raw.value);
  if (rec.err) return rec.err;
  if (rec.value.ShareKey != shareKey || rec.value.Owner != owner) return ErrInvalidOwnerToken;
  auto current = getOwnerToken(shareKey, owner);
  if (current.err) {
    // No current link means the token is not current, so this is an invalid token rather than a
    // lookup error.
    if (current.err.is(ErrTokenNotFound)) return ErrInvalidOwnerToken;
    return current.err;
  }
  if (current.value != token) return ErrInvalidOwnerToken;
  return {};
}

// The first owner to mint claims an unowned share: u1 mints and Owner becomes u1; u2 minting later
// keeps Owner as u1 but gets its own token.
Result<std::string> Repository::MintToken(std::string_view shareKey, std::string_view tokenKey,
                                          std::string_view owner) {
  if (tokenKey.empty() || owner.empty()) return Error::make("token_key 与 owner 必填");
  auto guard = locks_.lock(shareKey);
  auto share = loadShareByKey(shareKey);
  if (share.err) return share.err;
  if (share.value.TokenKey != tokenKey) return ErrInvalidTokenKey;
  if (Error err = ValidateShareUsable(share.value)) return err;
  if (share.value.Owner.empty()) {
    share.value.Owner = std::string(owner);
    if (Error err = save(share.value)) return err;
  }

  // Hand back the existing owner token only when it really is this share's token for this owner;
  // the unescaped owner-token key could otherwise point at another share's token.
  if (auto existing = getOwnerToken(shareKey, owner); !existing.err) {
    // Any resolution error, such as a missing record or an unusable share, falls through to
    // minting a new token.
    auto resolved = ResolveToken(existing.value);
    if (!resolved.err && resolved.value.shareKey == shareKey && resolved.value.owner == owner) {
      return std::move(existing.value);
    }
  }

  auto token = generateToken();
  if (token.err) return token.err;
  // The record is stored and cached before the link and set entries, so the new token resolves
  // even if a later write fails.
  tokenRecord rec{std::string(shareKey), std::string(owner), base::now()};
  if (Error err = db_.setString(keys::tokenRecord(token.value), marshalTokenRecord(rec))) return err;
  cache_.setTokenHit(token.value, shareKey, owner);
  if (Error err = setOwnerToken(shareKey, owner, token.value)) return err;
  if (Error err = db_.addMember(keys::shareTokens(shareKey), token.value)) return err;
  return token;
}

// Lookup order is cached hit, cached miss, then the store. Share usability is checked on every
// call, so a cached hit for an unusable share still fails.
Result<ResolvedToken> Repository::ResolveToken(std::string_view token) {
  if (token.empty()) return ErrTokenNotFound;

  ResolvedToken out;
  // A token is never a hit and a miss at once, so a hit needs no miss lookup.
  if (auto hit = cache_.getTokenHit(token)) {
    out.shareKey = std::move(hit->shareKey);
    out.owner = std::move(hit->owner);
  } else if (cache_.isTokenMiss(token)) {
    return ErrTokenNotFound;
  } else {
    // The generation is read before the store read, so a removal that lands between the two makes
    // setTokenHit refuse the stale entry.
    std::uint64_t generation = cache_.tokenGeneration();
    auto raw = db_.getString(keys::tokenRecord(token));
    if (raw.err) return raw.err;
    if (!raw.value) {
      // An absent record is cached as a miss, so repeated unknown tokens skip the store.
      cache_.setTokenMiss(token);
      return ErrTokenNotFound;
    }
    auto rec = unmarshalTokenRecord(*raw.value);
    if (rec.err) return rec.err;
    // Refused when a reset or delete removed any token meanwhile; this resolution still counts as
    // having happened before the removal, the next one reads the store again.
    cache_.setTokenHit(token, rec.value.ShareKey, rec.value.Owner, generation);
    out.shareKey = std::move(rec.value.ShareKey);
    out.owner = std::move(rec.value.Owner);
  }

  out.share = cache_.getShare(out.shareKey);
  if (!out.share) {
    std::uint64_t generation = cache_.shareGeneration();
    auto share = loadShareByKey(out.shareKey);
    if (share.err) return share.err;
    cache_.setShare(share.value, generation);
    out.share = std::make_shared<const Share>(std::move(share.value));
  }

  if (Error err = ValidateShareUsable(*out.share)) return err;
  return out;
}

// Only the recorded owner, with that owner's current token and the current token key, may reset.
// All other links and tokens go, the caller's token stays, and a new token key stops the old one
// from minting.
Result<ResetResult> Repository::ResetShareTokens(std::string_view shareKey,
                                                 std::string_view tokenKey,
                                                 std::string_view owner, std::string_view token) {
  if (tokenKey.empty() || owner.empty() || token.empty()) {
    return Error::make("token_key、owner 与 token 必填");
  }
  auto guard = locks_.lock(shareKey);
  auto share = loadShareByKey(shareKey);
  if (share.err) return share.err;
  if (share.value.TokenKey != tokenKey) return ErrInvalidTokenKey;
  if (share.value.Owner.empty() || share.value.Owner != owner) return ErrNotShareOwner;
  if (Error err = validateOwnerToken(shareKey, owner, token)) return err;

  auto owners = db_.members(keys::shareOwners(shareKey));
  if (owners.err) return owners.err;
  for (const auto& other : owners.value) {
    if (other == owner) continue;
    if (Error err = deleteOwnerToken(shareKey, other)) return err;
  }
  auto tokens = db_.members(keys::shareTokens(shareKey));
  if (tokens.err) return tokens.err;
  for (const auto& other : tokens.value) {
    // The caller's own owner link was skipped above and still points at this token, so it keeps
    // working after the reset.
    if (other == token) continue;
    if (Error err = deleteToken(shareKey, other)) return err;
  }

  auto newKey = NewTokenKey(shareKey);
  if (newKey.err) return newKey.err;
  share.value.TokenKey = std::move(newKey.value);
  if (Error err = save(share.value)) return err;
  return ResetResult{std::move(share.value), std::string(token)};
}

// The share is loaded first so an unknown share fails rather than listing nothing. Members without
// a record are skipped, and the result is oldest first.
Result<std::vector<ShareToken>> Repository::ListTokensByShare(std::string_view shareKey) {
  auto share = loadShareByKey(shareKey);
  if (share.err) return share.err;
  auto tokens = db_.members(keys::shareTokens(shareKey));
  if (tokens.err) return tokens.err;
  std::vector<ShareToken> out;
  out.reserve(tokens.value.size());
  for (auto& token : tokens.value) {
    auto raw = db_.getString(keys::tokenRecord(token));
    if (raw.err) return raw.err;
    if (!raw.value) continue;
    auto rec = unmarshalTokenRecord(*raw.value);
    if (rec.err) return rec.err;
    out.push_back(ShareToken{std::move(token), std::move(rec.value.Owner), rec.value.CreatedAt});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ShareToken& a, const ShareToken& b) { return a.CreatedAt < b.CreatedAt; });
  return out;
}

Error Repository::DeleteTokensByShare(std::string_view shareKey) {
  if (shareKey.empty()) return Error::make("key 不能为空");
  auto guard = locks_.lock(shareKey);
  return deleteTokensByShareLocked(shareKey);
}

// Order: owner links (each deleting its token when the record matches), then the owner set, then
// whatever tokens remain in the token set with their cache entries, then the token set and the
// share's cache entry.
Error Repository::deleteTokensByShareLocked(std::string_view shareKey) {
  if (shareKey.empty()) return Error::make("key 不能为空");
  auto owners = db_.members(keys::shareOwners(shareKey));
  if (owners.err) return owners.err;
  for (const auto& owner : owners.value) {
    if (Error err = deleteOwnerToken(shareKey, owner)) return err;
  }
  if (Error err = db_.deleteKey(keys::shareOwners(shareKey))) return err;
  auto tokens = db_.members(keys::shareTokens(shareKey));
  if (tokens.err) return tokens.err;
  for (const auto& token : tokens.value) {
    if (Error err = db_.deleteKey(keys::tokenRecord(token))) return err;
    cache_.invalidateToken(token);
  }
  if (Error err = db_.deleteKey(keys::shareTokens(shareKey))) return err;
  cache_.invalidateShare(shareKey);
  return {};
}

}  // namespace zav::share
