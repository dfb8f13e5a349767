/*
 * Keeps three maps in step under one mutex: share key to its connections, connection to its share
 * keys, and connection to the owner recorded for each share. Register and UnregisterConn maintain
 * them. disconnectShare removes the chosen connections from all three maps under the lock and
 * closes them after releasing it. DisconnectUnusableShares checks each registered share against
 * the repository, and ShareSessionWatch runs that check on its own thread every interval until its
 * context ends or it is destroyed.
 */
#include "edge/share_sessions.h"

#include <vector>

#include "base/log.h"
#include "base/quote.h"
#include "share/repository.h"
#include "share/share_validate.h"
#include "share/traffic_buffer.h"

namespace zav::edge {

void ShareSessionRegistry::Register(const std::string& shareKey, const ConnectionPtr& conn,
                                    const std::string& owner) {
  // An empty key or a null connection is ignored, so neither ever appears as a map key.
  if (shareKey.empty() || !conn) return;
  std::lock_guard lock(mu_);
  // A keep-alive connection registers again for every request; usually nothing changes.
  if (registeredLocked(shareKey, conn, owner)) return;
  conns_[shareKey].insert(conn);
  connShares_[conn].insert(shareKey);
  // An empty owner leaves any earlier owner for this share in place; a different non-empty owner
  // replaces it, since registeredLocked reports false for it.
  if (!owner.empty()) connOwner_[conn][shareKey] = owner;
}

bool ShareSessionRegistry::registeredLocked(const std::string& shareKey, const ConnectionPtr& conn,
                                            const std::string& owner) const {
  auto shares = connShares_.find(conn);
  if (shares == connShares_.end() || !shares->second.contains(shareKey)) return false;
  if (owner.empty()) return true;
  auto owners = connOwner_.find(conn);
  if (owners == connOwner_.end()) return false;
  auto o = owners->second.find(shareKey);
  return o != owners->second.end() && o->second == owner;
}

void ShareSessionRegistry::UnregisterConn(const ConnectionPtr& conn) {
  if (!conn) return;
  std::lock_guard lock(mu_);
  auto it = connShares_.find(conn);
  if (it == connShares_.end()) return;
  for (const auto& key : it->second) {
    auto set = conns_.find(key);
    if (set == conns_.end()) continue;
    set->second.erase(conn);
    // A share with no connections left is dropped, so conns_ holds only non-empty sets.
    if (set->second.empty()) conns_.erase(set);
  }
  connShares_.erase(it);
  connOwner_.erase(conn);
}

std::size_t ShareSessionRegistry::DisconnectShare(const std::string& shareKey) {
  return disconnectShare(shareKey, {});
}

std::size_t ShareSessionRegistry::DisconnectShareExceptOwner(const std::string& shareKey,
                                                             const std::string& owner) {
  return disconnectShare(shareKey, owner);
}

std::size_t ShareSessionRegistry::disconnectShare(const std::string& shareKey, const std::string& keepOwner) {
  if (shareKey.empty()) return 0;
  std::vector<ConnectionPtr> toClose;
  {
    std::lock_guard lock(mu_);
    auto set = conns_.find(shareKey);
    if (set == conns_.end()) return 0;
    for (const auto& conn : set->second) {
      // Example: a share with connections under owner x, under owner y and with no owner, keeping
      // owner x: the last two are closed and 2 is returned. A connection with no owner record is
      // never spared.
      if (!keepOwner.empty()) {
        auto owners = connOwner_.find(conn);
        if (owners != connOwner_.end()) {
          auto o = owners->second.find(shareKey);
          if (o != owners->second.end() && o->second == keepOwner) continue;
        }
      }
      toClose.push_back(conn);
    }
    for (const auto& conn : toClose) {
      set->second.erase(conn);
      auto shares = connShares_.find(conn);
      if (shares == connShares_.end()) continue;
      shares->second.erase(shareKey);
      // A connection left with no shares is forgotten entirely; otherwise only its owner entry for
      // this share goes, and an owner map emptied that way is removed too.
      if (shares->second.empty()) {
        connShares_.erase(shares);
        connOwner_.erase(conn);
      } else if (auto owners = connOwner_.find(conn); owners != connOwner_.end()) {
        owners->second.erase(shareKey);
        if (owners->second.empty()) connOwner_.erase(owners);
      }
    }
    if (set->second.empty()) conns_.erase(set);
  }
  // Closing may call back into UnregisterConn, so it happens outside the lock.
  for (const auto& conn : toClose) conn->close();
  if (!toClose.empty()) {
    if (keepOwner.empty()) {
      base::log::printf("[sessions] disconnected share={} conns={}", base::quote(shareKey), toClose.size());
    } else {
      base::log::printf("[sessions] disconnected share={} non_owner_conns={} keep_owner={}", base::quote(shareKey),
                        toClose.size(), base::quote(keepOwner));
    }
  }
  return toClose.size();
}

void ShareSessionRegistry::DisconnectUnusableShares(share::Repository* repo, share::TrafficBuffer* traffic) {
  if (repo == nullptr) return;
  // Keys are copied under the lock and checked without it, since each check calls the repository
  // and disconnectShare takes the lock itself.
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, set] : conns_) keys.push_back(key);
  }
  for (const auto& key : keys) {
    auto found = repo->GetByKey(key);
    // A share the repository no longer finds is cut.
    if (found.err) {
      disconnectShare(key, {});
      continue;
    }
    std::int64_t pending = traffic != nullptr ? traffic->Pending(key) : 0;
    // Traffic still pending in the buffer is passed to the check as extra use, or 0 without a
    // buffer; any error the check returns disconnects the share.
    if (share::ValidateShareUsableWithExtra(&found.value, pending)) disconnectShare(key, {});
  }
}

std::set<std::string> ShareSessionRegistry::sharesOf(const ConnectionPtr& conn) const {
  std::lock_guard lock(mu_);
  auto it = connShares_.find(conn);
  return it == connShares_.end() ? std::set<std::string>() : it->second;
}

std::size_t ShareSessionRegistry::connCount(const std::string& shareKey) const {
  std::lock_guard lock(mu_);
  auto it = conns_.find(shareKey);
  return it == conns_.end() ? 0 : it->second.size();
}

ShareSessionWatch::ShareSessionWatch(base::ContextPtr ctx, share::Repository* repo, share::TrafficBuffer* traffic,
                                     ShareSessionRegistry* registry, std::chrono::nanoseconds interval)
    : ctx_(std::move(ctx)) {
  // Runs when the context ends: it raises stop_ and wakes the sweep thread so it leaves its wait
  // at once.
  callback_ = ctx_->onDone([this](const base::Error&) {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  });
  thread_ = std::thread([this, repo, traffic, registry, interval] {
    std::unique_lock lock(mu_);
    while (!stop_) {
      // wait_for returns true only when stop_ is set, so a timeout falls through to a sweep.
      if (cv_.wait_for(lock, interval, [this] { return stop_; })) break;
      // The lock is released during the sweep so the context callback and the destructor can set
      // stop_ without waiting for it; the loop condition sees it afterwards.
      lock.unlock();
      registry->DisconnectUnusableShares(repo, traffic);
      lock.lock();
    }
  });
}

ShareSessionWatch::~ShareSessionWatch() {
  // The callback is removed first so the context cannot call it after this object is gone; the
  // thread is then stopped and joined, which waits out any sweep in progress.
  ctx_->removeCallback(callback_);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ShareSessionWatch> StartShareSessionWatch(base::ContextPtr ctx, share::Repository* repo,
                                                          share::TrafficBuffer* traffic,
                                                          ShareSessionRegistry* registry,
                                                          std::chrono::nanoseconds interval) {
  // traffic may be null; the sweep then counts pending traffic as 0.
  if (registry == nullptr || repo == nullptr || interval.count() <= 0) return nullptr;
  return std::make_unique<ShareSessionWatch>(std::move(ctx), repo, traffic, registry, interval);
}

}  // namespace zav::edge
