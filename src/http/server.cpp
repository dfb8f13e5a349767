/*
 * Accepts TCP connections, runs each on a context taken round-robin from the IoPool, and tracks
 * live connections so shutdown can reach them. A Server lives in a shared_ptr because serve and
 * shutdown use shared_from_this. serve dereferences the acceptor that listen creates, so listen
 * must succeed first. shutdown stops accepting, asks each tracked connection to begin shutting
 * down, and closes those still tracked when the grace period ends. The tracked set holds raw
 * pointers guarded by mu_.
 */
#include "http/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "http/server_conn.h"

namespace zav::http {
namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

base::Result<asio::ip::tcp::endpoint> resolveListenAddress(const std::string& address) {
  // Splitting at the last colon lets "[::1]:8080" work; the brackets are stripped afterwards.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return base::errorf("address {}: missing port in address", address);
  std::string host = address.substr(0, colon);
  std::string portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  // Digits only and at most five of them, so stoul cannot throw before the 65535 check. Port 0 is
  // accepted.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos ||
      (port = std::stoul(portText)) > 65535) {
    return base::errorf("address {}: invalid port", address);
  }
  // An empty host, as in ":8080", listens on the IPv6 wildcard. Together with v6_only(false)
  // below, this also takes IPv4.
  if (host.empty()) return asio::ip::tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
  if (host == "localhost") {
    return asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  }
  error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return base::errorf("listen tcp {}: lookup {}: no such host", address, host);
  return asio::ip::tcp::endpoint(addr, static_cast<unsigned short>(port));
}

std::shared_ptr<Server> Server::create(IoPool& pool, ServerOptions options, Handler handler) {
  return std::shared_ptr<Server>(new Server(pool, std::move(options), std::move(handler)));
}

Server::Server(IoPool& pool, ServerOptions options, Handler handler)
    : pool_(pool), options_(std::move(options)), handler_(std::move(handler)) {}

base::Result<std::unique_ptr<asio::ip::tcp::acceptor>> listenTCP(asio::any_io_executor ex, const std::string& address) {
  auto ep = resolveListenAddress(address);
  if (ep.err) return ep.err;
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(ex);
  error_code ec;
  acceptor->open(ep.value.protocol(), ec);
  if (!ec && ep.value.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
  // reuse_address lets a restarted server bind while old sockets on the port are still in
  // TIME_WAIT.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return base::errorf("listen tcp {}: socket: {}", address, base::lowerFirst(ec.message()));
  acceptor->bind(ep.value, ec);
  if (ec) return base::errorf("listen tcp {}: bind: {}", address, base::lowerFirst(ec.message()));
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::errorf("listen tcp {}: listen: {}", address, base::lowerFirst(ec.message()));
  return acceptor;
}

base::Error Server::listen(const std::string& address) {
  auto acceptor = listenTCP(pool_.next().get_executor(), address);
  if (acceptor.err) return acceptor.err;
  acceptor_ = std::move(acceptor.value);
  return {};
}

asio::ip::tcp::endpoint Server::localEndpoint() const {
  error_code ec;
  return acceptor_ ? acceptor_->local_endpoint(ec) : asio::ip::tcp::endpoint();
}

Task<base::Error> Server::serve() {
  auto self = shared_from_this();
  while (!shuttingDown_) {
    auto& ctx = pool_.next();
    // Accepting onto ctx gives the socket to that context, so the connection runs there from the
    // start.
    auto [ec, socket] = co_await acceptor_->async_accept(ctx, useTuple);
    // shutdown may close the acceptor while this accept is pending. A socket accepted in that
    // window is simply dropped.
    if (shuttingDown_) break;
    if (ec) {
      // These two errors mean the acceptor was closed, so the loop ends. serve returns an empty
      // error on every exit.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      // Out of descriptors and the like: back off briefly instead of spinning.
      base::log::printf("http: Accept error: {}; retrying in 5ms", ec.message());
      asio::steady_timer pause(acceptor_->get_executor(), std::chrono::milliseconds(5));
      co_await pause.async_wait(useTuple);
      continue;
    }
    asio::co_spawn(ctx, ServerConn::start(std::make_shared<ServerConn>(self, std::move(socket))),
                   asio::detached);
  }
  co_return base::Error();
}

void Server::shutdown(std::chrono::milliseconds grace) {
  // The exchange makes every call after the first do nothing.
  if (shuttingDown_.exchange(true)) return;
  if (acceptor_) {
    // The close is posted to the acceptor's executor, where the pending accept runs, rather than
    // done from the caller's thread.
    asio::post(acceptor_->get_executor(), [self = shared_from_this()] {
      error_code ec;
      self->acceptor_->close(ec);
    });
  }
  std::vector<std::shared_ptr<ServerConn>> live;
  {
    std::lock_guard lock(mu_);
    // Taking shared_ptrs under the lock keeps each connection alive after the lock is released.
    // beginShutdown is then called outside the lock.
    for (ServerConn* c : conns_) live.push_back(c->shared_from_this());
  }
  for (auto& c : live) c->beginShutdown();
  // Whatever is still active when the grace period ends is closed.
  auto timer = std::make_shared<asio::steady_timer>(pool_.next(), grace);
  // The timer captures itself to stay alive until the handler runs. The handler closes whatever is
  // still tracked whatever error code it receives.
  timer->async_wait([self = shared_from_this(), timer](error_code) {
    std::vector<std::shared_ptr<ServerConn>> left;
    {
      std::lock_guard lock(self->mu_);
      for (ServerConn* c : self->conns_) left.push_back(c->shared_from_this());
    }
    for (auto& c : left) c->close();
  });
}

void Server::track(ServerConn* c) {
  std::lock_guard lock(mu_);
  conns_.insert(c);
}

void Server::untrack(ServerConn* c) {
  std::lock_guard lock(mu_);
  conns_.erase(c);
}

}  // namespace zav::http
