// The HTTP/1.1 client transport with keep-alive pools. Each io_context has its own pool, so an
// exchange and its upstream connection stay on one thread and the pool needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "http/client.h"
#include "http/dial.h"

namespace zav::http {

class H2ClientPool;

struct TransportOptions {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::seconds keepAlive{30};
  std::size_t maxIdleTotal = 256;
  std::size_t maxIdlePerHost = 64;
  std::chrono::seconds idleTimeout{90};
  TlsContextPtr tls;  // for "https" requests
  bool insecureSkipVerify = false;
  bool useEnvironmentProxy = true;
  // For "https": use HTTP/2 when the upstream picks "h2" by ALPN.
  bool allowH2 = false;
};

class H1Transport final : public RoundTripper, public std::enable_shared_from_this<H1Transport> {
 public:
  static std::shared_ptr<H1Transport> create(TransportOptions options);
  ~H1Transport() override;
  Task<std::pair<base::Error, ClientResponse>> roundTrip(ClientRequest& req) override;

  struct IdleConn;
  struct Pool;

 private:
  explicit H1Transport(TransportOptions options);
  Pool& poolFor(const asio::any_io_executor& ex);

  TransportOptions options_;
  ProxyConfig proxy_;
  std::mutex poolsMu_;
  std::unordered_map<const void*, std::unique_ptr<Pool>> pools_;
  std::shared_ptr<H2ClientPool> h2_;
  // Tells transports apart in the per-thread memo of poolFor, even one created where another was.
  const std::uint64_t id_;
};

}  // namespace zav::http
