/*
 * Canonicalises peer IP texts and keeps three maps under one timed mutex: byIP_ and byKey_ hold
 * the same binding under its client IP and under its session key, and active_ maps a session key
 * to the bridged connection running under it. CreatePending fills the first two, LookupByIP reads
 * byIP_, registerActive and unregisterActive maintain active_, and SwitchUpstream checks active_
 * and then byKey_ to tell a connected session from one that is only registered or unknown.
 */
#include "edge/tcp_sessions.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "base/random.h"
#include "base/url.h"
#include "edge/tcp_bridge.h"

namespace zav::edge {

const base::Error ErrTCPSessionNotFound = base::Error::make("tcp session not found");
const base::Error ErrTCPSessionNotConnected = base::Error::make("tcp session not connected");
const base::Error ErrTCPSessionLockTimeout = base::Error::make("tcp session lock timeout");

namespace {

// RFC 5952: lower case, no leading zeros, the longest run of two or more zero groups (the first
// of equal runs) written as "::".
std::string formatIPv6(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  int bestStart = -1, bestLen = 0;
  // The strict > keeps the first of equal runs, and a lone zero group is never chosen: for
  // 2001:db8:0:0:1:0:0:1 both runs have length 2, so bestStart is 2 and the text becomes
  // 2001:db8::1:0:0:1.
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // After "::" the next group gets no extra colon because out already ends in ':'; for all zeros
    // bestLen is 8 and the result is just "::".
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> canonicalIPText(std::string_view host) {
  // A zoned address such as fe80::1%eth0 yields nothing here, so ClientIPFromAddr keeps it as
  // written.
  if (host.empty() || host.find('%') != std::string_view::npos) return std::nullopt;
  std::string text(host);
  std::array<std::uint8_t, 16> b{};
  if (::inet_pton(AF_INET, text.c_str(), b.data()) == 1) {
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  }
  if (::inet_pton(AF_INET6, text.c_str(), b.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(std::begin(mappedPrefix), std::end(mappedPrefix), b.begin())) {
    return fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  }
  return formatIPv6(b);
}

std::string ClientIPFromAddr(std::string_view addr) {
  if (addr.empty()) return {};
  std::string host, port;
  if (!base::splitHostPort(addr, host, port)) host = std::string(addr);
  if (auto ip = canonicalIPText(host)) return *ip;
  return host;
}

TCPSessionRegistry::TCPSessionRegistry(std::chrono::milliseconds lockTimeout) : lockTimeout_(lockTimeout) {}

base::Result<std::string> TCPSessionRegistry::CreatePending(std::string_view clientIP, std::string_view shareKey,
                                                            std::string_view token, std::string_view upstream) {
  if (clientIP.empty()) return base::Error::make("client ip 为空");
  std::unique_lock lock(mu_, std::defer_lock);
  // On timeout nothing changes.
  if (!lock.try_lock_for(lockTimeout_)) return ErrTCPSessionLockTimeout;
  auto key = base::newUUIDv4();
  if (key.err) return key.err;
  // The old key leaves byKey_ only; byIP_ is overwritten below and active_ keeps any connection
  // still running under the old key.
  if (auto old = byIP_.find(clientIP); old != byIP_.end()) byKey_.erase(old->second.sessionKey);
  ipBindingEntry entry{key.value, std::string(shareKey), std::string(token), std::string(upstream),
                       std::string(clientIP)};
  // The copy into byKey_ has to come before the move into byIP_, which empties entry.
  byKey_[entry.sessionKey] = entry;
  byIP_[entry.clientIP] = std::move(entry);
  return key;
}

std::optional<ipBindingEntry> TCPSessionRegistry::LookupByIP(std::string_view clientIP) const {
  std::lock_guard lock(mu_);
  auto it = byIP_.find(clientIP);
  if (it == byIP_.end()) return std::nullopt;
  return it->second;
}

http::Task<base::Error> TCPSessionRegistry::SwitchUpstream(std::string key, std::string upstream) {
  std::shared_ptr<TCPBridgeSession> session;
  bool known = false;
  {
    // Copying the shared_ptr under the lock keeps the session alive through the co_await after the
    // lock is released, even if it unregisters meanwhile.
    std::lock_guard lock(mu_);
    if (auto it = active_.find(key); it != active_.end()) {
      session = it->second;
    } else {
      // A key in byKey_ but not in active_ is registered but has no bridged connection listed.
      known = byKey_.contains(key);
    }
  }
  if (session) co_return co_await session->SwitchUpstream(std::move(upstream));
  if (known) co_return ErrTCPSessionNotConnected;
  co_return ErrTCPSessionNotFound;
}

void TCPSessionRegistry::registerActive(const std::string& key, std::shared_ptr<TCPBridgeSession> session) {
  std::lock_guard lock(mu_);
  active_[key] = std::move(session);
}

void TCPSessionRegistry::unregisterActive(const std::string& key) {
  std::lock_guard lock(mu_);
  active_.erase(key);
}

std::size_t TCPSessionRegistry::activeCount() const {
  std::lock_guard lock(mu_);
  return active_.size();
}

}  // namespace zav::edge
