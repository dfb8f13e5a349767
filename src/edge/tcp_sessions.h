// Pre-registered TCP sessions. A raw TCP client can carry neither a token nor an upstream address,
// so it registers both beforehand over the client access API; the binding is filed under its IP
// address and found again when a connection from that address reaches the TCP edge. The registry
// also knows which bridged connection currently runs under each session key, so that its upstream
// can be switched while the client stays connected.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/asio.h"

namespace zav::edge {

class TCPBridgeSession;

extern const base::Error ErrTCPSessionNotFound;      // "tcp session not found"
extern const base::Error ErrTCPSessionNotConnected;  // "tcp session not connected"
extern const base::Error ErrTCPSessionLockTimeout;   // "tcp session lock timeout"

// One registration.
struct ipBindingEntry {
  std::string sessionKey;
  std::string shareKey;
  std::string token;
  std::string upstream;  // host:port, already normalised
  std::string clientIP;  // as filed, see ClientIPFromAddr

  bool operator==(const ipBindingEntry&) const = default;
};

// The canonical text of an IP address without a zone: dotted decimal for IPv4 and IPv4-mapped IPv6,
// the compressed lower-case form for other IPv6 addresses. Nothing for anything else.
std::optional<std::string> canonicalIPText(std::string_view host);

// The IP under which a peer's binding is filed, from an address text ("ip:port", "[ip6]:port" or a
// bare host). A registration over IPv4-mapped IPv6 and a connection over IPv4 meet under one text.
// Host names and zoned IPv6 addresses stay as written; an empty address gives "".
std::string ClientIPFromAddr(std::string_view addr);

class TCPSessionRegistry {
 public:
  // `lockTimeout` bounds the wait for the lock in CreatePending only.
  explicit TCPSessionRegistry(std::chrono::milliseconds lockTimeout = std::chrono::seconds(3));

  // Binds the share, token and upstream to the client IP under a fresh session key, replacing the
  // IP's previous binding (whose key is then unknown, unless a connection still runs under it).
  base::Result<std::string> CreatePending(std::string_view clientIP, std::string_view shareKey, std::string_view token,
                                          std::string_view upstream);
  // A copy; a lookup does not consume the binding.
  std::optional<ipBindingEntry> LookupByIP(std::string_view clientIP) const;

  // Moves the connection that runs under `key` to `upstream`. The dial happens outside the lock.
  http::Task<base::Error> SwitchUpstream(std::string key, std::string upstream);

  // The bridged connection under `key`; a later one replaces an earlier one.
  void registerActive(const std::string& key, std::shared_ptr<TCPBridgeSession> session);
  // Forgets whatever connection runs under `key`.
  void unregisterActive(const std::string& key);

  // For tests: the number of live connections listed, and the lock itself.
  std::size_t activeCount() const;
  std::unique_lock<std::timed_mutex> lockForTesting() { return std::unique_lock(mu_); }

 private:
  std::chrono::milliseconds lockTimeout_;
  mutable std::timed_mutex mu_;
  std::map<std::string, ipBindingEntry, std::less<>> byIP_;
  std::map<std::string, ipBindingEntry, std::less<>> byKey_;
  std::map<std::string, std::shared_ptr<TCPBridgeSession>, std::less<>> active_;
};

}  // namespace zav::edge
