// The HTTP server of the edge and admin listeners: HTTP/1.1 over TCP or TLS, HTTP/2 by ALPN, and
// (without TLS, when enabled) cleartext HTTP/2 by prior knowledge or by "Upgrade: h2c".
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/error.h"
#include "http/io_pool.h"
#include "http/message.h"
#include "http/tls.h"

namespace zav::http {

struct ServerOptions {
  std::string name;  // names the server in its own diagnostic log lines
  std::chrono::milliseconds headerTimeout{30000};
  std::size_t maxHeaderBytes = 1 << 20;
  TlsContextPtr tls;  // null: plain TCP
  bool h2c = false;   // cleartext HTTP/2 (only without TLS)
  // Called once when the server is done with a connection (not for taken-over connections).
  std::function<void(const ConnectionPtr&)> onConnClosed;
};

class ServerConn;

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> create(IoPool& pool, ServerOptions options, Handler handler);

  // Binds "host:port" (an empty host means every interface).
  base::Error listen(const std::string& address);
  asio::ip::tcp::endpoint localEndpoint() const;
  // Accepts until `shutdown`; returns no error then, else the accept failure.
  Task<base::Error> serve();
  // Stops accepting at once, closes idle connections, lets active exchanges finish within `grace`
  // and then closes what is left. Taken-over connections are not touched.
  void shutdown(std::chrono::milliseconds grace);

  // For ServerConn.
  void track(ServerConn* c);
  void untrack(ServerConn* c);
  const ServerOptions& options() const { return options_; }
  const Handler& handler() const { return handler_; }
  bool shuttingDown() const { return shuttingDown_.load(); }

 private:
  Server(IoPool& pool, ServerOptions options, Handler handler);

  IoPool& pool_;
  ServerOptions options_;
  Handler handler_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::mutex mu_;
  std::unordered_set<ServerConn*> conns_;
  std::atomic<bool> shuttingDown_{false};
};

// Resolves "host:port" for listening or dialling; an empty host gives the unspecified address.
base::Result<asio::ip::tcp::endpoint> resolveListenAddress(const std::string& address);
// A listening socket on "host:port" (dual-stack for an empty host), failures worded
// "listen tcp <address>: bind: ...".
base::Result<std::unique_ptr<asio::ip::tcp::acceptor>> listenTCP(asio::any_io_executor ex, const std::string& address);

}  // namespace zav::http
