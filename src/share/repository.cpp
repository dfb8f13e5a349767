/*
 * Stores each share as a JSON record in the store under its own key, keeps a set of all share keys
 * for listing, and takes IDs from a store counter. Each changing method takes the per-key lock,
 * loads the current record through loadShareByKey, changes it and writes it back through save.
 * save also invalidates the cache entry for the key and bumps the cache's share generation, so a
 * fill that started earlier cannot put the old record back. Create checks under the lock that the
 * key is absent before it draws an ID. Delete removes the share's tokens before the record and its
 * set membership.
 */
#include "share/repository.h"

#include <limits>

#include "base/quote.h"
#include "share/share_json.h"
#include "share/share_key.h"
#include "share/share_validate.h"
#include "share/store_keys.h"

namespace zav::share {

Repository::Repository(store::Database& db, ResolveCacheOptions cache)
    : db_(db), cache_(std::move(cache)) {}

Error Repository::save(const Share& share) {
  // The cache is invalidated only after the store write succeeds; if the write fails, the cache is
  // left as it is.
  if (Error err = db_.setString(keys::shareRecord(share.Key), MarshalShareJSON(share))) return err;
  cache_.invalidateShare(share.Key);
  return {};
}

Result<Share> Repository::loadShareByKey(std::string_view key) {
  // An empty key is refused before the store is touched.
  if (key.empty()) return Error::make("key 不能为空");
  auto raw = db_.getString(keys::shareRecord(key));
  if (raw.err) return raw.err;
  // A missing record is reported as ErrNotFound rather than as a store error; Create and List
  // branch on exactly this value.
  if (!raw.value) return ErrNotFound;
  return UnmarshalShareJSON(*raw.value);
}

Result<Share> Repository::GetByKey(std::string_view key) { return loadShareByKey(key); }

Result<Share> Repository::Create(std::string_view key, std::int64_t used, std::int64_t total,
                                 const std::optional<Instant>& expireAt, std::string_view status,
                                 std::string_view remark) {
  if (Error err = validateCreate(key, used, total, expireAt, status, remark)) return err;
  auto guard = locks_.lock(key);
  auto existing = loadShareByKey(key);
  // A successful load means the key is taken. Only ErrNotFound lets creation go on, and any other
  // load error is returned unchanged.
  if (!existing.err) return base::errorf("key {} 已存在", base::quote(key));
  if (!existing.err.is(ErrNotFound)) return existing.err;

  // The ID is drawn only after the existence check, so a duplicate key never consumes a sequence
  // number.
  auto id = db_.increment(keys::ShareSeq);
  if (id.err) return id.err;
  auto tokenKey = NewTokenKey(key);
  if (tokenKey.err) return tokenKey.err;
  Share share;
  share.ID = id.value;
  share.Key = std::string(key);
  share.TokenKey = std::move(tokenKey.value);
  share.UsedTraffic = used;
  share.TotalTraffic = total;
  share.ExpireAt = expireAt;
  share.Status = std::string(status);
  share.Remark = std::string(remark);
  if (Error err = save(share)) return err;
  // The key joins the listing set only after its record is written.
  if (Error err = db_.addMember(keys::ShareKeys, key)) return err;
  return share;
}

Result<std::vector<Share>> Repository::List() {
  auto members = db_.members(keys::ShareKeys);
  if (members.err) return members.err;
  std::vector<Share> shares;
  shares.reserve(members.value.size());
  for (const auto& key : members.value) {
    auto share = loadShareByKey(key);
    if (share.err) {
      // A key whose record went missing is not a reason to hide every other share.
      if (share.err.is(ErrNotFound)) continue;
      return share.err;
    }
    shares.push_back(std::move(share.value));
  }
  return shares;
}

Result<Share> Repository::Update(std::string_view key, std::int64_t total,
                                 const std::optional<Instant>& expireAt, std::string_view status,
                                 std::string_view remark) {
  // The lock is taken before the load, so this read-modify-write cannot interleave with
  // AddUsedTraffic or Delete on the same key. Used traffic, ID, token key and owner are kept from
  // the loaded record.
  auto guard = locks_.lock(key);
  auto share = loadShareByKey(key);
  if (share.err) return share.err;
  if (Error err = validateUpdate(total, expireAt, status, remark)) return err;
  share.value.TotalTraffic = total;
  share.value.ExpireAt = expireAt;
  share.value.Status = std::string(status);
  share.value.Remark = std::string(remark);
  if (Error err = save(share.value)) return err;
  return share;
}

Error Repository::Delete(std::string_view key) {
  if (key.empty()) return Error::make("key 不能为空");
  auto guard = locks_.lock(key);
  auto share = loadShareByKey(key);
  if (share.err) return share.err;
  // Tokens go first, while the lock is held. If deleting them fails, the record and its set
  // membership stay, so the share is still found and the delete can be retried.
  if (Error err = deleteTokensByShareLocked(key)) return err;
  if (Error err = db_.deleteKey(keys::shareRecord(key))) return err;
  if (Error err = db_.removeMember(keys::ShareKeys, key)) return err;
  cache_.invalidateShare(key);
  return {};
}

Error Repository::AddUsedTraffic(std::string_view key, std::int64_t bytes) {
  // Nothing is locked or read for a non-positive count.
  if (bytes <= 0) return {};
  auto guard = locks_.lock(key);
  auto share = loadShareByKey(key);
  if (share.err) return share.err;
  // Worked example: with used = INT64_MAX − 10 and bytes = 20, the test is true and used becomes
  // INT64_MAX. With used = 100 and bytes = 20, it becomes 120.
  std::int64_t& used = share.value.UsedTraffic;
  // Saturate rather than wrap: a wrapped count would make an exhausted share usable again.
  used = used > std::numeric_limits<std::int64_t>::max() - bytes
             ? std::numeric_limits<std::int64_t>::max()
             : used + bytes;
  return save(share.value);
}

}  // namespace zav::share
