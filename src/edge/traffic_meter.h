// Counting the bytes an admitted exchange moves for a share: response body bytes as they are
// written, request body bytes when the request ends, both directions of a taken-over connection.
// Counts reach the traffic buffer in chunks; long-lived connections check their share every minute.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "edge/share_sessions.h"
#include "http/message.h"

namespace zav::share {
class Repository;
class TrafficBuffer;
}  // namespace zav::share

namespace zav::edge {

namespace asio = boost::asio;

struct MeterSettings {
  std::int64_t syncChunk = 32768;
  std::chrono::milliseconds syncInterval{60000};
};

class SessionMeter;

// The meters of live taken-over and bridged connections, so that a stop can hand their unsynced
// bytes to the traffic buffer before its final write.
class LiveMeters {
 public:
  void add(SessionMeter* m);
  void remove(SessionMeter* m);
  // Hands over every live meter's unsynced bytes.
  void syncAll();

 private:
  std::mutex mu_;
  std::unordered_set<SessionMeter*> meters_;
};

struct EdgeServices {
  share::Repository* repo = nullptr;
  share::TrafficBuffer* traffic = nullptr;
  ShareSessionRegistry* sessions = nullptr;
  MeterSettings meter;
  LiveMeters* live = nullptr;
};

class SessionMeter : public std::enable_shared_from_this<SessionMeter> {
 public:
  SessionMeter(const EdgeServices& services, std::string shareKey, std::string owner, http::ConnectionPtr conn);
  ~SessionMeter();

  void addBytes(std::int64_t n);
  void syncToBuffer(bool force);
  // Starts the minute task on `ex` (once, never after finalize).
  void startPeriodicSync(asio::any_io_executor ex);
  void finalize();
  void disconnectIfUnusable();
  void registerConn(const http::ConnectionPtr& conn);
  // Registers `conn`, makes it this meter's connection if it has none, and wraps `stream` so every
  // byte read or written through it counts; closing the wrapper unregisters `conn`.
  std::shared_ptr<http::Stream> wrapConn(const http::ConnectionPtr& conn, std::shared_ptr<http::Stream> stream);

  std::int64_t counted() const;

 private:
  EdgeServices services_;
  std::string shareKey_;
  std::string owner_;
  http::ConnectionPtr conn_;
  mutable std::mutex mu_;
  std::int64_t n_ = 0;
  std::int64_t synced_ = 0;
  bool syncStarted_ = false;
  bool finalized_ = false;
  std::shared_ptr<asio::steady_timer> timer_;
};

// Serves the request through `next` with metering for the share and owner.
http::Task<void> serveMetered(const EdgeServices& services, const std::string& shareKey, const std::string& owner,
                              const http::Handler& next, http::Request& req, http::ResponseWriter& w);

extern const base::Error ErrHijackUnsupported;

}  // namespace zav::edge
