// A byte stream between us and one peer: plain TCP, TLS over TCP, or a wrapper that counts bytes.
// All operations run on the stream's executor; `close` breaks pending reads and writes.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <span>
#include <string>

#include "http/asio.h"

namespace zav::http {

class Stream {
 public:
  virtual ~Stream() = default;
  virtual asio::any_io_executor executor() = 0;
  // Some bytes into `buf`; n == 0 only together with an error (asio::error::eof at the end).
  virtual Task<IoResult> readSome(asio::mutable_buffer buf) = 0;
  // Every byte of every buffer, in order.
  virtual Task<IoResult> writeAll(std::span<const asio::const_buffer> bufs) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // The peer's address as "ip:port" ("[ip6]:port"), or "" when unknown.
  virtual std::string remoteAddress() const = 0;
  virtual bool isTLS() const { return false; }
  // The negotiated application protocol ("h2", "http/1.1") or "".
  virtual std::string alpn() const { return {}; }
  // An idle connection whose peer closed it (or sent something unasked) must not be reused.
  virtual bool unusableWhileIdle() const { return !isOpen(); }

  // A coroutine itself, so that `buf` outlives the write.
  Task<IoResult> writeAll(asio::const_buffer buf) {
    co_return co_await writeAll(std::span<const asio::const_buffer>(&buf, 1));
  }
};

using StreamPtr = std::unique_ptr<Stream>;

std::string formatEndpoint(const asio::ip::tcp::endpoint& ep);

class TcpStream final : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);
  asio::any_io_executor executor() override { return socket_.get_executor(); }
  Task<IoResult> readSome(asio::mutable_buffer buf) override;
  using Stream::writeAll;
  Task<IoResult> writeAll(std::span<const asio::const_buffer> bufs) override;
  void close() override;
  bool isOpen() const override { return socket_.is_open(); }
  std::string remoteAddress() const override { return remote_; }
  asio::ip::tcp::socket& socket() { return socket_; }
  bool unusableWhileIdle() const override;

 private:
  asio::ip::tcp::socket socket_;
  std::string remote_;
};

class TlsStream final : public Stream {
 public:
  using Inner = asio::ssl::stream<asio::ip::tcp::socket>;
  explicit TlsStream(Inner stream);
  asio::any_io_executor executor() override { return stream_.get_executor(); }
  Task<IoResult> readSome(asio::mutable_buffer buf) override;
  using Stream::writeAll;
  Task<IoResult> writeAll(std::span<const asio::const_buffer> bufs) override;
  void close() override;
  bool isOpen() const override { return stream_.lowest_layer().is_open(); }
  std::string remoteAddress() const override { return remote_; }
  bool isTLS() const override { return true; }
  std::string alpn() const override;
  bool unusableWhileIdle() const override;

 private:
  Inner stream_;
  std::string remote_;
};

}  // namespace zav::http
