// One accepted connection of a Server: TLS handshake, protocol choice, and the HTTP/1.1 loop.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "http/message.h"
#include "http/read_buffer.h"
#include "http/server.h"

namespace zav::http {

class ServerConn final : public Connection, public std::enable_shared_from_this<ServerConn> {
 public:
  ServerConn(std::shared_ptr<Server> server, asio::ip::tcp::socket socket);
  ~ServerConn() override;

  // Serves the connection; the task owns it until it ends.
  static Task<void> start(std::shared_ptr<ServerConn> self) { co_await self->run(); }
  void close() override;
  std::string remoteAddress() const override { return remote_; }
  // From Server::shutdown: close now when idle, else after the exchange in progress.
  void beginShutdown();
  void forceClose();

 private:
  friend class H1ResponseWriter;
  friend class H1RequestBody;

  Task<void> run();
  Task<void> serveH1();
  Task<void> watchHeaderDeadline();
  void armHeaderDeadline();
  void disarmHeaderDeadline();
  Task<void> writeRaw(std::string_view text);

  std::shared_ptr<Server> server_;
  asio::ip::tcp::socket rawSocket_;  // until the stream is built
  std::shared_ptr<Stream> stream_;
  asio::any_io_executor executor_;
  std::string remote_;
  ReadBuffer in_;
  asio::steady_timer headerTimer_;
  std::chrono::steady_clock::time_point headerDeadline_ = std::chrono::steady_clock::time_point::max();
  bool timerParked_ = true;
  bool idle_ = true;
  bool closeAfterExchange_ = false;
  bool hijacked_ = false;
  bool tracked_ = false;
  bool finished_ = false;
};

}  // namespace zav::http
