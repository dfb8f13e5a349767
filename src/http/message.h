// What a handler sees of one HTTP exchange, for HTTP/1.1 and HTTP/2 alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/asio.h"
#include "http/headers.h"
#include "http/stream.h"

namespace zav::http {

// The client connection a request arrived on. `close` may be called from any thread; it ends
// everything the connection carries (every HTTP/2 stream, or a taken-over WebSocket).
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;
  virtual std::string remoteAddress() const = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// A streamed message body. Reads run on the exchange's executor.
class Body {
 public:
  virtual ~Body() = default;
  // Some bytes; n == 0 with asio::error::eof once the body has ended, after which `trailers`
  // holds whatever trailer fields came with it.
  virtual Task<IoResult> read(asio::mutable_buffer buf) = 0;
  virtual const Headers& trailers() const = 0;
  // Gives up on the rest of the body. For a client response this also stops sending the request
  // body still in flight, so that body may go away once this returns (HTTP/2 sends both at once).
  virtual Task<void> cancel() { co_return; }
};

struct Request {
  std::string method;
  std::string target;    // as received: "/path?query", "*", or an absolute URL
  std::string path;      // the escaped path part of the target
  std::string rawQuery;  // without "?"
  std::string host;      // Host header (HTTP/1.1) or :authority (HTTP/2)
  Headers headers;       // without Host
  int protoMajor = 1;
  int protoMinor = 1;
  // Declared body length; -1 when unknown (chunked, or HTTP/2 without content-length).
  std::int64_t contentLength = 0;
  bool hasBody = false;
  Body* body = nullptr;  // never null while the handler runs
  std::string remoteAddress;
  bool tls = false;
  ConnectionPtr conn;

  std::string proto() const { return protoMajor == 2 ? "HTTP/2.0" : "HTTP/1." + std::to_string(protoMinor); }
};

// A connection taken over from the server after an upgrade: the stream and the bytes the server had
// already read beyond the request.
struct Hijacked {
  std::shared_ptr<Stream> stream;
  // The same connection without any wrapper, for the upgrade answer's head, which is protocol
  // overhead rather than traffic.
  std::shared_ptr<Stream> raw;
  std::string buffered;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  // Trailer fields, sent after the body (HTTP/2; chunked HTTP/1.1).
  virtual Headers& trailers() = 0;
  // Records the status; the head goes out with the first flush or the end of the exchange.
  virtual void writeHeader(int status) = 0;
  virtual bool headerWritten() const = 0;
  virtual Task<error_code> write(asio::const_buffer data) = 0;
  // Sends the head and everything written so far.
  virtual Task<error_code> flush() = 0;
  // Breaks the exchange off after the head went out (the body cannot be completed): the
  // connection (HTTP/1.1) or the stream (HTTP/2) is reset.
  virtual void abort() = 0;
  virtual bool canHijack() const { return false; }
  // Takes the connection over (HTTP/1.1 only); the server forgets it afterwards.
  virtual Task<std::pair<error_code, Hijacked>> hijack() {
    co_return std::pair<error_code, Hijacked>{make_error_code(boost::system::errc::operation_not_supported), {}};
  }
};

using Handler = std::function<Task<void>(Request&, ResponseWriter&)>;

// Writes a whole small answer (status, Content-Type, body).
Task<void> writeSimple(ResponseWriter& w, int status, std::string_view contentType, std::string_view body);

}  // namespace zav::http
