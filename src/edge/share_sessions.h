// Which live client connections carry traffic for which share, under which owner name, so that a
// share's connections can be cut from outside (quota used up, admin change, reset, hourly sweep).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <condition_variable>

#include "base/context.h"
#include "http/message.h"

namespace zav::share {
class Repository;
class TrafficBuffer;
}  // namespace zav::share

namespace zav::edge {

namespace asio = boost::asio;

using http::ConnectionPtr;

class ShareSessionRegistry {
 public:
  void Register(const std::string& shareKey, const ConnectionPtr& conn, const std::string& owner);
  void UnregisterConn(const ConnectionPtr& conn);
  std::size_t DisconnectShare(const std::string& shareKey);
  std::size_t DisconnectShareExceptOwner(const std::string& shareKey, const std::string& owner);
  // Closes the connections of every registered share that is missing or no longer usable.
  void DisconnectUnusableShares(share::Repository* repo, share::TrafficBuffer* traffic);

  // For tests: the shares a connection is registered for, and the connections of a share.
  std::set<std::string> sharesOf(const ConnectionPtr& conn) const;
  std::size_t connCount(const std::string& shareKey) const;

 private:
  std::size_t disconnectShare(const std::string& shareKey, const std::string& keepOwner);
  // True when `conn` is registered for the share and, if an owner is given, under that owner.
  bool registeredLocked(const std::string& shareKey, const ConnectionPtr& conn, const std::string& owner) const;

  mutable std::mutex mu_;
  // Keyed by the connection object; the registry keeps it alive only while registered.
  std::map<std::string, std::set<ConnectionPtr>> conns_;
  std::map<ConnectionPtr, std::set<std::string>> connShares_;
  std::map<ConnectionPtr, std::map<std::string, std::string>> connOwner_;
};

// The periodic sweep: runs DisconnectUnusableShares every `interval` until `ctx` ends. Returns a
// handle whose destruction waits for the task to end; nothing is started (null handle) without a
// registry or repository, or for an interval of zero or less.
class ShareSessionWatch {
 public:
  ShareSessionWatch(base::ContextPtr ctx, share::Repository* repo, share::TrafficBuffer* traffic,
                    ShareSessionRegistry* registry, std::chrono::nanoseconds interval);
  ~ShareSessionWatch();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
  base::ContextPtr ctx_;
  std::uint64_t callback_ = 0;
};

std::unique_ptr<ShareSessionWatch> StartShareSessionWatch(base::ContextPtr ctx, share::Repository* repo,
                                                          share::TrafficBuffer* traffic,
                                                          ShareSessionRegistry* registry,
                                                          std::chrono::nanoseconds interval);

}  // namespace zav::edge
