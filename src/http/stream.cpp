/*
 * Implements the plain TCP and TLS streams over Boost.Asio sockets, both reporting results as
 * IoResult. TcpStream first writes in place on a non-blocking socket and hands only the remainder
 * to async_write. TlsStream maps a truncated TLS close to end of stream and reads the ALPN choice
 * from OpenSSL. unusableWhileIdle peeks at the socket without consuming bytes.
 */
#include "http/stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace zav::http {
namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

std::string peerOf(const asio::ip::tcp::socket& s) {
  error_code ec;
  auto ep = s.remote_endpoint(ec);
  // Empty when the endpoint cannot be read, for instance on a closed socket.
  return ec ? std::string() : formatEndpoint(ep);
}

// Readable while idle means closed by the peer or unexpected bytes: either way not reusable.
bool readableNow(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // MSG_PEEK leaves the byte for a later read and MSG_DONTWAIT returns at once. n == 0 means the
  // peer closed; only EAGAIN or EWOULDBLOCK, nothing to read, counts as reusable.
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

std::string formatEndpoint(const asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) {
    auto v6 = addr.to_v6();
    // IPv4-mapped addresses from a dual-stack listener print as plain IPv4 ("a.b.c.d:port") rather
    // than in brackets.
    if (v6.is_v4_mapped()) {
      return fmt::format("{}:{}", asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string(),
                         ep.port());
    }
    return fmt::format("[{}]:{}", v6.to_string(), ep.port());
  }
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

TcpStream::TcpStream(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), remote_(peerOf(socket_)) {
  error_code ec;
  socket_.non_blocking(true, ec);  // for the in-place first attempt of writeAll
}

Task<IoResult> TcpStream::readSome(asio::mutable_buffer buf) {
  auto [ec, n] = co_await socket_.async_read_some(buf, useTuple);
  co_return IoResult{ec, n};
}

Task<IoResult> TcpStream::writeAll(std::span<const asio::const_buffer> bufs) {
  // Most writes fit in the socket's send buffer: done in place, they skip the event loop's round
  // trip. What does not fit is left to the asynchronous write.
  error_code ec;
  std::size_t done = socket_.write_some(bufs, ec);
  const std::size_t total = asio::buffer_size(bufs);
  if (!ec && done == total) co_return IoResult{ec, done};
  // Only a full send buffer (would-block) hands the rest to async_write; any other error is
  // returned with the bytes already sent.
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return IoResult{ec, done};
  std::vector<asio::const_buffer> rest;
  std::size_t skip = done;
  // Example: buffers of 10 and 20 bytes with done == 15 leave only the second buffer, minus its
  // first 5 bytes.
  for (const auto& b : bufs) {
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest.push_back(b + skip);
    skip = 0;
  }
  auto [wec, n] = co_await asio::async_write(socket_, rest, useTuple);
  co_return IoResult{wec, done + n};
}

bool TcpStream::unusableWhileIdle() const {
  return !socket_.is_open() || readableNow(const_cast<asio::ip::tcp::socket&>(socket_).native_handle());
}

void TcpStream::close() {
  error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

TlsStream::TlsStream(Inner stream)
    : stream_(std::move(stream)), remote_(peerOf(stream_.next_layer())) {}

Task<IoResult> TlsStream::readSome(asio::mutable_buffer buf) {
  auto [ec, n] = co_await stream_.async_read_some(buf, useTuple);
  // A peer closing without a TLS close_notify is reported as a plain end of stream.
  if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
  co_return IoResult{ec, n};
}

Task<IoResult> TlsStream::writeAll(std::span<const asio::const_buffer> bufs) {
  auto [ec, n] = co_await asio::async_write(stream_, bufs, useTuple);
  co_return IoResult{ec, n};
}

bool TlsStream::unusableWhileIdle() const {
  auto& self = const_cast<Inner&>(stream_);
  // SSL_pending counts decrypted bytes already buffered inside OpenSSL, which a socket peek cannot
  // see.
  return !isOpen() || SSL_pending(self.native_handle()) > 0 || readableNow(self.lowest_layer().native_handle());
}

void TlsStream::close() {
  error_code ec;
  stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  stream_.lowest_layer().close(ec);
}

std::string TlsStream::alpn() const {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(const_cast<Inner&>(stream_).native_handle(), &data, &len);
  return data ? std::string(reinterpret_cast<const char*>(data), len) : std::string();
}

}  // namespace zav::http
