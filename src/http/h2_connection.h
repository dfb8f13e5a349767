// The nghttp2 driver that the HTTP/2 server and client share: one session per connection, a read
// loop feeding it, a write pump draining it in coalesced writes, and per-stream bodies whose flow
// control windows only reopen as their readers take the bytes. Everything of one connection runs
// on its stream's executor, so nothing here locks.
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/asio.h"
#include "http/headers.h"
#include "http/stream.h"

struct nghttp2_session;

namespace zav::http {

// Wakes the one task waiting on it; a notify while nobody waits is kept for the next wait.
class H2Signal {
 public:
  explicit H2Signal(const asio::any_io_executor& ex) : timer_(ex) {}
  void notify() {
    set_ = true;
    timer_.cancel();
  }
  // False when the waiting task was cancelled instead.
  Task<bool> wait();

 private:
  asio::steady_timer timer_;
  bool set_ = false;
};

class H2Connection;

struct H2Field {
  std::string name;
  std::string value;
};
using H2Fields = std::vector<H2Field>;

// Appends `h` with lower-cased names, without what HTTP/2 forbids or carries elsewhere:
// connection-specific fields, "host" (that is :authority) and "te" other than "trailers".
void appendH2Fields(H2Fields& out, const Headers& h);

// One stream, shared by its connection (while nghttp2 knows it) and the task that serves it
// (server) or issued it (client).
class H2Stream {
 public:
  explicit H2Stream(std::shared_ptr<H2Connection> conn);
  ~H2Stream();
  H2Stream(const H2Stream&) = delete;
  H2Stream& operator=(const H2Stream&) = delete;

  // The peer's head: a request (server) or the final response (client); regular fields only.
  std::string method, scheme, authority, path;
  int status = 0;
  Headers headers;
  Headers trailers;  // the peer's trailing HEADERS
  bool headDone = false;
  bool endWithHead = false;  // the head carried END_STREAM: no body follows
  std::size_t headerBytes = 0;  // of the header block being received, against the list limit

  // The peer's body. Bytes count against the windows until read.
  Task<IoResult> read(asio::mutable_buffer buf);
  // Waits for the head (client); false when the stream ended or the wait was cancelled first.
  Task<bool> waitHead();
  // Nobody will read the rest: what is buffered and what still comes is released at once.
  void abandonInput();

  // Preloads the whole body (the request of an h2c upgrade, read before the switch).
  void preload(std::string body);

  // Our body, sent through a data provider once `submitted`. `queue` only buffers; `write` also
  // waits while more than a window's worth is queued.
  void queue(asio::const_buffer data);
  Task<error_code> write(asio::const_buffer data);
  std::size_t queued() const { return out_.size() - outOff_; }
  // No more body; `trailers` go in a trailing HEADERS frame when not empty.
  void end(Headers trailers);
  void reset(std::uint32_t code);
  // Server: the response head; with a body, what is queued and what follows goes out as DATA.
  bool submitResponse(const H2Fields& fields, bool withBody);

  std::int32_t id() const { return id_; }
  bool closed() const { return closed_; }
  // Why the stream is unusable, or empty.
  error_code error() const { return err_; }
  error_code closedError() const { return err_ ? err_ : error_code(asio::error::connection_reset); }
  std::uint32_t resetCode() const { return resetCode_; }
  bool inputEnded() const { return inEnd_; }
  bool outputEnded() const { return outEnd_; }
  H2Connection& connection() { return *conn_; }

  // For the connection.
  void bind(std::int32_t id) { id_ = id; }
  void onData(const std::uint8_t* data, std::size_t len);
  void onInputEnd();
  void onClose(std::uint32_t code, error_code err);
  void notifyReader() { readable_.notify(); }
  long provide(std::uint8_t* buf, std::size_t length, std::uint32_t* flags);
  void markSubmitted() { submitted_ = true; }

  // Tasks tied to the stream (the server's handler, the client's request body pump) are
  // cancelled through this when the stream dies under them.
  asio::cancellation_signal cancel;
  bool taskRunning = false;
  bool stopTask = false;
  H2Signal taskDone;
  std::string taskError;  // why the task gave up, for the stream's user
  // Asks the task to stop and waits until it has.
  Task<void> stopAndJoinTask();

 private:
  void wake();
  Task<error_code> drained();
  // Of `n` bytes taken from the input, those that came through the session's windows.
  std::size_t counted(std::size_t n);

  std::shared_ptr<H2Connection> conn_;
  std::int32_t id_ = -1;
  H2Signal readable_;
  H2Signal writable_;

  std::string in_;
  std::size_t inOff_ = 0;
  bool inEnd_ = false;
  bool inAbandoned_ = false;
  std::size_t uncounted_ = 0;  // preloaded bytes at the front of the input

  std::string out_;
  std::size_t outOff_ = 0;
  bool outEnd_ = false;
  bool submitted_ = false;
  bool deferred_ = false;
  Headers outTrailers_;

  bool closed_ = false;
  std::uint32_t resetCode_ = 0;
  error_code err_;
};

using H2StreamPtr = std::shared_ptr<H2Stream>;

struct H2Settings {
  bool server = false;
  std::uint32_t maxConcurrentStreams = 250;
  std::uint32_t streamWindow = 1 << 20;
  std::uint32_t connectionWindow = 4 << 20;
  std::uint32_t maxHeaderListBytes = 1 << 20;
};

// Connection-specific fields have no place in HTTP/2 (RFC 9113, 8.2.2).
bool isConnectionSpecific(std::string_view lowerName);

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(std::shared_ptr<Stream> io, H2Settings settings);
  virtual ~H2Connection();
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // Queues our SETTINGS; for an upgraded server connection also opens stream 1 from the client's
  // HTTP2-Settings (decoded) and returns it.
  void start();
  H2StreamPtr startUpgraded(std::string_view settingsPayload, bool headRequest);
  // Serves until the connection ends: reads, writes, and on the way out fails every open stream.
  Task<void> run(std::string preread);

  asio::any_io_executor executor() const { return executor_; }
  nghttp2_session* session() const { return session_; }
  Stream& io() { return *io_; }
  bool dead() const { return dead_; }
  // New streams may still be opened (client).
  bool acceptsStreams() const;
  // Wakes the write pump.
  void kick() { writable_.notify(); }
  // Tells the session that a reader took `n` bytes, so the windows may reopen.
  void consume(std::int32_t id, std::size_t n);
  // GOAWAY, then the end once the open streams are done.
  void shutdown();
  // Ends everything at once.
  void fail(error_code ec);

  // Client: opens a stream for a request; its id, or a negative nghttp2 error.
  std::int32_t submitRequest(const H2Fields& fields, const H2StreamPtr& s, bool withBody);
  // Adopts a stream the session now knows under `id`.
  void attach(std::int32_t id, const H2StreamPtr& s);
  H2StreamPtr find(std::int32_t id) const;
  std::size_t openStreams() const { return streams_.size(); }

  // Server: a request head is complete.
  std::function<void(const H2StreamPtr&)> onRequest;

 private:
  friend struct H2Callbacks;

  Task<void> readLoop(std::string preread);
  Task<void> writeLoop();
  bool feed(const char* data, std::size_t n);
  bool finished() const;

  std::shared_ptr<Stream> io_;
  asio::any_io_executor executor_;
  H2Settings settings_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, H2StreamPtr> streams_;
  H2Signal writable_;
  H2Signal writerDone_;
  bool writerRunning_ = false;
  bool recvStopped_ = false;
  bool dead_ = false;
  bool goawayReceived_ = false;
  std::string outBuf_;
};

}  // namespace zav::http
