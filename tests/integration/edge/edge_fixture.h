// An HTTP edge listener over a real store, with an origin server behind it, for the edge tests.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "edge/http_edge.h"
#include "edge/share_sessions.h"
#include "http/io_pool.h"
#include "http/server.h"
#include "process.h"
#include "share/repository.h"
#include "share/traffic_buffer.h"
#include "store/store.h"

namespace zav::edge::testing {

using zav::testing::runCommand;
using zav::testing::TempDir;

// Collects the process log for the test's lifetime.
class LogCapture {
 public:
  LogCapture() {
    base::log::setSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      text_.append(l);
    });
  }
  ~LogCapture() { base::log::setSink({}); }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Starts a server on 127.0.0.1 with an ephemeral port; returns the port.
int startServer(http::IoPool& pool, const std::shared_ptr<http::Server>& server);

// Origin routes: /echo (the request body back), /bytes?n=N (N bytes in 4096-byte writes),
// /headers (what the origin saw), /stream (a chunk every 20 ms until the client goes), /cut (1000
// of an announced 100000 bytes, then the connection drops).
std::shared_ptr<http::Server> makeOrigin(http::IoPool& pool, http::TlsContextPtr tls = nullptr);

class EdgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs an edge listener of this kind; returns its port.
  int startEdge(const std::string& kind, std::optional<listeners::EdgeTLS> tls = std::nullopt,
                std::optional<listeners::UpstreamTLS> upstreamTLS = std::nullopt,
                std::chrono::milliseconds headerTimeout = std::chrono::seconds(30));
  // A share with the given quota and a token for owner "alice".
  std::string makeShareToken(const std::string& key, std::int64_t total = 0, const std::string& owner = "alice");
  // Used traffic after every pending byte is written.
  std::int64_t usedAfterFlush(const std::string& key);

  LogCapture logs;
  TempDir dir;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<share::Repository> repo;
  std::unique_ptr<share::TrafficBuffer> traffic;
  ShareSessionRegistry sessions;
  std::unique_ptr<http::IoPool> pool;
  base::ContextPtr ctx;
  std::shared_ptr<http::Server> origin;
  int originPort = 0;
  std::vector<std::future<base::Error>> edges;
};

}  // namespace zav::edge::testing
