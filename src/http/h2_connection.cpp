/*
 * Drives one nghttp2 session over a byte stream for either a server or a client. run spawns a
 * write pump and runs a read loop that feeds received bytes to the session, whose H2Callbacks
 * create, fill and close H2Stream objects. Each stream buffers the peer's body until it is read,
 * then reports the bytes through consume; automatic window updates are off, so windows reopen only
 * then. Outgoing body bytes are queued on the stream and pulled by nghttp2 through readFromStream
 * and provide; an empty queue defers the stream until queue or end resumes it. Every change to
 * session state calls kick so the pump drains the session, and fail marks the connection dead and
 * closes every stream with an error.
 */
#include "http/h2_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"

// co_await results are bound to locals before they are tested: GCC 12 miscompiles some coroutines
// that co_await inside an if condition.

namespace zav::http {
namespace {

// Awaits complete with an error tuple instead of throwing, so a cancelled timer wait in
// H2Signal::wait returns normally and can be told apart from a notify.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
// A writer waits once this much of its body is queued; the peer's window decides how fast it goes.
constexpr std::size_t maxQueuedOut = 64 * 1024;
// Frames gathered into one socket write.
constexpr std::size_t coalesceBytes = 64 * 1024;
// Size of the one read buffer that readLoop reuses for each readSome.
constexpr std::size_t readChunk = 32 * 1024;

// The entries point into the strings of `fields` and copy nothing; with NGHTTP2_NV_FLAG_NONE
// nghttp2 copies them on submit, so `fields` only has to outlive the submit call. The const_cast
// is needed because nghttp2_nv holds non-const pointers.
std::vector<nghttp2_nv> toNv(const H2Fields& fields) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(fields.size());
  for (const auto& f : fields) {
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(f.name.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(f.value.data())), f.name.size(), f.value.size(),
                  NGHTTP2_NV_FLAG_NONE});
  }
  return nv;
}

// nghttp2's data read callback: source->ptr is the H2Stream set by submitResponse or
// submitRequest, and provide returns a byte count or NGHTTP2_ERR_DEFERRED.
ssize_t readFromStream(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                       nghttp2_data_source* source, void*) {
  return static_cast<H2Stream*>(source->ptr)->provide(buf, length, flags);
}

}  // namespace

// Expects a lower-cased name; appendH2Fields lower-cases before calling.
bool isConnectionSpecific(std::string_view n) {
  return n == "connection" || n == "keep-alive" || n == "proxy-connection" || n == "transfer-encoding" ||
         n == "upgrade";
}

void appendH2Fields(H2Fields& out, const Headers& h) {
  for (const auto& f : h) {
    std::string name = toLowerASCII(f.name);
    // Pseudo-headers are dropped, so a caller's fields cannot inject :status or :path into the
    // head.
    if (name.empty() || name[0] == ':' || isConnectionSpecific(name) || name == "host" || name == "http2-settings") {
      continue;
    }
    // "te" survives only as "trailers", compared without case after trimming spaces; any other
    // value drops the field.
    if (name == "te" && !equalFoldASCII(trimSpace(f.value), "trailers")) continue;
    out.push_back({std::move(name), f.value});
  }
}

// A notify that came earlier is taken without waiting. Otherwise the timer is set to never expire,
// so only a cancel wakes it: notify's timer_.cancel(), or the waiting task's own cancellation.
Task<bool> H2Signal::wait() {
  if (!set_) {
    timer_.expires_at(asio::steady_timer::time_point::max());
    co_await timer_.async_wait(useTuple);
    // Woken without the flag means the task itself was cancelled.
    if (!set_) co_return false;
  }
  // Clearing the flag makes each notify wake at most one wait.
  set_ = false;
  co_return true;
}

// ---- H2Stream ----

H2Stream::H2Stream(std::shared_ptr<H2Connection> conn)
    : taskDone(conn->executor()), conn_(std::move(conn)), readable_(conn_->executor()), writable_(conn_->executor()) {}

// Gives buffered unread input back to the windows unless abandonInput already did.
H2Stream::~H2Stream() {
  if (!inAbandoned_) abandonInput();
}

void H2Stream::wake() {
  readable_.notify();
  writable_.notify();
}

// Serves buffered bytes first; once the buffer is fully read it is emptied so the offset restarts
// at zero.
Task<IoResult> H2Stream::read(asio::mutable_buffer buf) {
  for (;;) {
    if (inOff_ < in_.size()) {
      std::size_t n = std::min(buf.size(), in_.size() - inOff_);
      std::memcpy(buf.data(), in_.data() + inOff_, n);
      inOff_ += n;
      if (inOff_ == in_.size()) {
        in_.clear();
        inOff_ = 0;
      }
      // Only bytes that arrived through the windows are reported; preloaded upgrade bytes never
      // counted against them.
      conn_->consume(id_, counted(n));
      co_return IoResult{error_code{}, n};
    }
    // End of input is reported only after every buffered byte has been read.
    if (inEnd_) co_return IoResult{asio::error::eof, 0};
    // Closed without the peer ending its body: the error set by onClose, or connection_reset.
    if (closed_) co_return IoResult{closedError(), 0};
    const bool woken = co_await readable_.wait();
    // A false wait means the reading task was cancelled.
    if (!woken) co_return IoResult{asio::error::operation_aborted, 0};
  }
}

// Loops because a notify on readable_ may come from body data, not only from the head.
Task<bool> H2Stream::waitHead() {
  for (;;) {
    if (headDone) co_return true;
    if (closed_) co_return false;
    const bool woken = co_await readable_.wait();
    if (!woken) co_return false;
  }
}

// After this, onData hands every new chunk straight back to consume instead of buffering it.
void H2Stream::abandonInput() {
  inAbandoned_ = true;
  if (inOff_ < in_.size()) conn_->consume(id_, counted(in_.size() - inOff_));
  in_.clear();
  inOff_ = 0;
}

// The whole preloaded body is marked uncounted so read and abandonInput don't report it to the
// session.
void H2Stream::preload(std::string body) {
  in_ = std::move(body);
  inOff_ = 0;
  uncounted_ = in_.size();
}

// Example: with 10 uncounted bytes, taking 4 returns 0 and leaves 6; taking 8 next skips 6 and
// returns 2.
std::size_t H2Stream::counted(std::size_t n) {
  std::size_t skip = std::min(n, uncounted_);
  uncounted_ -= skip;
  return n - skip;
}

// Abandoned input is released at once so the peer's window doesn't stay shut.
void H2Stream::onData(const std::uint8_t* data, std::size_t len) {
  if (inAbandoned_) {
    conn_->consume(id_, len);
    return;
  }
  // Compacts once the read offset reaches half the buffer: with 100 bytes held and 60 read, the 60
  // are erased, avoiding a shift on every append.
  if (inOff_ > 0 && inOff_ >= in_.size() / 2) {
    in_.erase(0, inOff_);
    inOff_ = 0;
  }
  in_.append(reinterpret_cast<const char*>(data), len);
  readable_.notify();
}

// Sets the flag read() checks, then wakes a waiting reader so it sees end of input.
void H2Stream::onInputEnd() {
  inEnd_ = true;
  readable_.notify();
}

// Only the first close counts; fail and onStreamClose may both reach a stream.
void H2Stream::onClose(std::uint32_t code, error_code err) {
  if (closed_) return;
  closed_ = true;
  resetCode_ = code;
  // An explicit error from the connection wins over the reset code.
  if (err) {
    // A peer that went away mid-body must not look like the body's end.
    err_ = err == asio::error::eof ? error_code(asio::error::connection_aborted) : err;
  } else if (code != NGHTTP2_NO_ERROR || !inEnd_) {
    // A close with no error code after the peer ended its body leaves err_ empty; anything else
    // reads as a reset.
    err_ = asio::error::connection_reset;
  }
  // Wakes readers and writers so their waits return and see closed_.
  wake();
  // A running task is told to stop and its cancellation slot is fired.
  if (taskRunning) {
    stopTask = true;
    cancel.emit(asio::cancellation_type::terminal);
  }
}

// Returns at once when no task runs; otherwise cancels it and waits for taskDone.
Task<void> H2Stream::stopAndJoinTask() {
  if (!taskRunning) co_return;
  stopTask = true;
  cancel.emit(asio::cancellation_type::terminal);
  // Cancellation of the caller's own task must not cut the join short.
  while (taskRunning) co_await taskDone.wait();
}

// An empty buffer is ignored so it cannot resume a deferred provider for nothing.
void H2Stream::queue(asio::const_buffer data) {
  if (data.size() == 0) return;
  // Same half-buffer compaction as onData, on the outgoing side.
  if (outOff_ > 0 && outOff_ >= out_.size() / 2) {
    out_.erase(0, outOff_);
    outOff_ = 0;
  }
  out_.append(static_cast<const char*>(data.data()), data.size());
  // Only a stream with a data provider (submitted_) that provide deferred needs resuming; a dead
  // session must not be touched.
  if (submitted_ && deferred_ && !conn_->dead()) {
    deferred_ = false;
    nghttp2_session_resume_data(conn_->session(), id_);
    // The resumed stream produces frames only when the pump calls mem_send.
    conn_->kick();
  }
}

// Queues the bytes, then waits in drained() while the queue is over the limit.
Task<error_code> H2Stream::write(asio::const_buffer data) {
  // On a closed stream the bytes stay queued, so that drained() reports the failure.
  queue(data);
  return drained();
}

// Waits while more than maxQueuedOut bytes (64 KiB) are queued; provide notifies writable_ as
// bytes leave. With 70000 queued the writer waits until at least 4464 are taken.
Task<error_code> H2Stream::drained() {
  while (queued() > maxQueuedOut && !closed_) {
    const bool woken = co_await writable_.wait();
    if (!woken) co_return asio::error::operation_aborted;
  }
  // A closed stream with bytes still queued is an error; closed with nothing queued counts as
  // success.
  if (closed_ && queued() > 0) co_return closedError();
  co_return error_code{};
}

// A deferred provider must be resumed so provide can emit END_STREAM; the kick is sent even
// without one.
void H2Stream::end(Headers trailers) {
  outEnd_ = true;
  outTrailers_ = std::move(trailers);
  if (submitted_ && deferred_ && !conn_->dead()) {
    deferred_ = false;
    nghttp2_session_resume_data(conn_->session(), id_);
  }
  conn_->kick();
}

// Does nothing for a closed stream, a stream not yet bound to an id (id_ starts at -1), or a dead
// connection.
void H2Stream::reset(std::uint32_t code) {
  if (closed_ || id_ <= 0 || conn_->dead()) return;
  nghttp2_submit_rst_stream(conn_->session(), NGHTTP2_FLAG_NONE, id_, code);
  conn_->kick();
}

// Fails once the stream is closed or the connection is dead.
bool H2Stream::submitResponse(const H2Fields& fields, bool withBody) {
  if (closed_ || conn_->dead()) return false;
  auto nv = toNv(fields);
  nghttp2_data_provider provider{};
  provider.source.ptr = this;
  provider.read_callback = readFromStream;
  // Without a body the head itself carries END_STREAM, as nghttp2 does for a null provider.
  int rv = nghttp2_submit_response(conn_->session(), id_, nv.data(), nv.size(), withBody ? &provider : nullptr);
  if (rv != 0) return false;
  // submitted_ tells queue and end that a provider exists to resume.
  submitted_ = withBody;
  conn_->kick();
  return true;
}

// Called by nghttp2 when it wants up to `length` bytes of DATA for this stream.
long H2Stream::provide(std::uint8_t* buf, std::size_t length, std::uint32_t* flags) {
  std::size_t avail = out_.size() - outOff_;
  std::size_t n = std::min(avail, length);
  if (n > 0) {
    std::memcpy(buf, out_.data() + outOff_, n);
    outOff_ += n;
    if (outOff_ == out_.size()) {
      out_.clear();
      outOff_ = 0;
    }
    // Room has opened under the queue limit, so a writer blocked in drained() may go on.
    writable_.notify();
  }
  // All queued bytes taken and end() called: this DATA frame is the last, possibly empty.
  if (n == avail && outEnd_) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    // Trailers are filtered like a head; if any remain and nghttp2 accepts them, END_STREAM moves
    // from the DATA frame to the trailing HEADERS.
    if (!outTrailers_.empty()) {
      H2Fields fields;
      appendH2Fields(fields, outTrailers_);
      if (!fields.empty()) {
        auto nv = toNv(fields);
        if (nghttp2_submit_trailer(conn_->session(), id_, nv.data(), nv.size()) == 0) {
          *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        }
      }
    }
    return static_cast<long>(n);
  }
  // Nothing queued and not ended: the stream is parked, and deferred_ lets queue or end resume it.
  if (n == 0) {
    deferred_ = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  return static_cast<long>(n);
}

// ---- nghttp2 callbacks ----

struct H2Callbacks {
  // ud is the H2Connection the constructor gave the session as user data.
  static H2Connection& conn(void* ud) { return *static_cast<H2Connection*>(ud); }
  // Null for a stream that was never attached or that onStreamClose has detached.
  static H2Stream* stream(nghttp2_session* session, int32_t id) {
    return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, id));
  }

  // On the server each new request HEADERS gets its own H2Stream; client streams are attached by
  // submitRequest.
  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* ud) {
    auto& c = conn(ud);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST && c.settings_.server) {
      c.attach(frame->hd.stream_id, std::make_shared<H2Stream>(c.shared_from_this()));
    }
    return 0;
  }

  static int onHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* ud) {
    auto& c = conn(ud);
    H2Stream* s = stream(session, frame->hd.stream_id);
    if (s == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
    // Counts each field as name plus value plus 32 octets, the sizing used for
    // SETTINGS_MAX_HEADER_LIST_SIZE.
    s->headerBytes += namelen + valuelen + 32;
    // Over the limit the stream is refused, and the callback failure makes nghttp2 give up on it.
    if (s->headerBytes > c.settings_.maxHeaderListBytes) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    // Once the head is done, further fields are trailers; pseudo-headers among them are dropped.
    if (s->headDone) {
      if (!n.starts_with(':')) s->trailers.addCopy(n, v);
      return 0;
    }
    if (n.starts_with(':')) {
      if (n == ":method") {
        s->method = v;
      } else if (n == ":scheme") {
        s->scheme = v;
      } else if (n == ":authority") {
        s->authority = v;
      } else if (n == ":path") {
        s->path = v;
      } else if (n == ":status") {
        // Digit by digit: "204" gives 2, 20, 204.
        int status = 0;
        for (char ch : v) status = status * 10 + (ch - '0');
        s->status = status;
      }
      return 0;
    }
    s->headers.addCopy(n, v);
    return 0;
  }

  // END_STREAM may arrive on a HEADERS or a DATA frame; both end the stream's input.
  static int onFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* ud) {
    auto& c = conn(ud);
    const bool endStream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        H2Stream* s = stream(session, frame->hd.stream_id);
        if (s == nullptr) return 0;
        // Restarts the size count so a following trailer block is measured on its own.
        s->headerBytes = 0;
        if (s->headDone) {
          if (endStream) s->onInputEnd();
          return 0;
        }
        // On a client a 1xx head is dropped and the stream keeps waiting for the final one.
        if (!c.settings_.server && s->status >= 100 && s->status < 200) {
          // An interim answer: the final head is still to come.
          s->status = 0;
          s->headers.clear();
          return 0;
        }
        s->headDone = true;
        s->endWithHead = endStream;
        if (endStream) s->onInputEnd();
        // Wakes a client in waitHead.
        s->notifyReader();
        // The shared pointer from the stream map is passed so the handler can hold the stream.
        if (c.settings_.server && c.onRequest) {
          if (auto sp = c.find(frame->hd.stream_id)) c.onRequest(sp);
        }
        return 0;
      }
      case NGHTTP2_DATA:
        if (endStream) {
          if (H2Stream* s = stream(session, frame->hd.stream_id)) s->onInputEnd();
        }
        return 0;
      case NGHTTP2_GOAWAY:
        c.goawayReceived_ = true;
        return 0;
      default:
        return 0;
    }
  }

  // Data for a stream nobody holds is consumed at once so the windows don't shrink for good.
  static int onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len, void* ud) {
    H2Stream* s = stream(session, id);
    if (s == nullptr) {
      conn(ud).consume(id, len);
      return 0;
    }
    s->onData(data, len);
    return 0;
  }

  static int onFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* ud) {
    auto& c = conn(ud);
    // A server that has answered in full does not want the rest of the request body.
    if (c.settings_.server && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) &&
        (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
      if (H2Stream* s = stream(session, frame->hd.stream_id); s != nullptr && !s->inputEnded()) {
        // NO_ERROR tells the peer to stop sending its body without signalling a failure.
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
      }
    }
    return 0;
  }

  // User data is cleared first so later callbacks on this id find no stream.
  static int onStreamClose(nghttp2_session* session, int32_t id, uint32_t code, void* ud) {
    auto& c = conn(ud);
    nghttp2_session_set_stream_user_data(session, id, nullptr);
    auto it = c.streams_.find(id);
    if (it == c.streams_.end()) return 0;
    // The pointer is moved out before erasing, so the stream lives through onClose, which may
    // cancel its task.
    H2StreamPtr s = std::move(it->second);
    c.streams_.erase(it);
    s->onClose(code, error_code{});
    return 0;
  }
};

// ---- H2Connection ----

H2Connection::H2Connection(std::shared_ptr<Stream> io, H2Settings settings)
    : io_(std::move(io)),
      executor_(io_->executor()),
      settings_(settings),
      writable_(executor_),
      writerDone_(executor_) {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, H2Callbacks::onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, H2Callbacks::onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, H2Callbacks::onFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, H2Callbacks::onDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, H2Callbacks::onFrameSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, H2Callbacks::onStreamClose);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Windows reopen only through consume, as readers take bytes.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  // Closed streams would keep our user data pointers; priorities are not worth that.
  nghttp2_option_set_no_closed_streams(opt, 1);
  // Relayed heads may be as large as the list size we accept.
  nghttp2_option_set_max_send_header_block_length(opt, settings_.maxHeaderListBytes + 64 * 1024);
  if (settings_.server) {
    // `this` becomes the session's user data, which H2Callbacks::conn casts back.
    nghttp2_session_server_new2(&session_, cbs, this, opt);
  } else {
    nghttp2_session_client_new2(&session_, cbs, this, opt);
  }
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
}

// Deletes the nghttp2 session this connection created.
H2Connection::~H2Connection() { nghttp2_session_del(session_); }

// Client connections turn server push off; servers announce their concurrent stream limit instead.
void H2Connection::start() {
  std::vector<nghttp2_settings_entry> iv{
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings_.streamWindow},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, settings_.maxHeaderListBytes},
  };
  if (settings_.server) {
    iv.push_back({NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings_.maxConcurrentStreams});
  } else {
    iv.push_back({NGHTTP2_SETTINGS_ENABLE_PUSH, 0});
  }
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, iv.data(), iv.size());
  // Stream 0 is the connection, so this raises the connection-level receive window to
  // connectionWindow.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                        static_cast<int32_t>(settings_.connectionWindow));
}

// Stream 1 is the HTTP/1 request that asked for the upgrade: its head is already known and its
// body is preloaded by the caller, so the stream starts with head and input done. Returns null if
// nghttp2 rejects the settings payload.
H2StreamPtr H2Connection::startUpgraded(std::string_view settingsPayload, bool headRequest) {
  start();
  if (nghttp2_session_upgrade2(session_, reinterpret_cast<const uint8_t*>(settingsPayload.data()),
                               settingsPayload.size(), headRequest ? 1 : 0, nullptr) != 0) {
    return nullptr;
  }
  auto s = std::make_shared<H2Stream>(shared_from_this());
  attach(1, s);
  s->headDone = true;
  s->onInputEnd();
  return s;
}

// False once dead, after a GOAWAY from the peer, when the socket is closed, or when nghttp2
// refuses new requests.
bool H2Connection::acceptsStreams() const {
  return !dead_ && !goawayReceived_ && io_->isOpen() && nghttp2_session_check_request_allowed(session_) != 0;
}

// An id of zero or below reports the bytes to the connection window only; the kick lets any
// WINDOW_UPDATE go out.
void H2Connection::consume(std::int32_t id, std::size_t n) {
  if (dead_ || n == 0) return;
  if (id > 0) {
    nghttp2_session_consume(session_, id, n);
  } else {
    nghttp2_session_consume_connection(session_, n);
  }
  kick();
}

// Announces the last processed stream as the last one; open streams may still finish.
void H2Connection::shutdown() {
  if (dead_) return;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  kick();
}

// Streams are moved out of the map before closing, so nothing the close triggers sees a
// half-walked map.
void H2Connection::fail(error_code ec) {
  if (dead_) return;
  dead_ = true;
  io_->close();
  auto streams = std::move(streams_);
  streams_.clear();
  // Each stream gets `ec`, or connection_aborted when no error was given.
  for (auto& [id, s] : streams) s->onClose(NGHTTP2_NO_ERROR, ec ? ec : error_code(asio::error::connection_aborted));
  kick();
}

// The map owns the stream; nghttp2 holds only the raw pointer, cleared again in onStreamClose.
void H2Connection::attach(std::int32_t id, const H2StreamPtr& s) {
  s->bind(id);
  streams_[id] = s;
  nghttp2_session_set_stream_user_data(session_, id, s.get());
}

H2StreamPtr H2Connection::find(std::int32_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

// The stream pointer goes to nghttp2 as stream user data, so callbacks find it by id.
std::int32_t H2Connection::submitRequest(const H2Fields& fields, const H2StreamPtr& s, bool withBody) {
  if (dead_) return NGHTTP2_ERR_INVALID_STATE;
  auto nv = toNv(fields);
  nghttp2_data_provider provider{};
  provider.source.ptr = s.get();
  provider.read_callback = readFromStream;
  int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), withBody ? &provider : nullptr, s.get());
  if (id < 0) return id;
  s->bind(id);
  streams_[id] = s;
  if (withBody) s->markSubmitted();
  kick();
  return id;
}

// Returns false when reading should stop.
bool H2Connection::feed(const char* data, std::size_t n) {
  if (dead_) return false;
  auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), n);
  if (rv < 0) {
    // A peer that doesn't open with the HTTP/2 preface is cut off with no GOAWAY.
    if (rv == NGHTTP2_ERR_BAD_CLIENT_MAGIC) {
      fail(asio::error::connection_aborted);
      return false;
    }
    // Let the GOAWAY the session queued go out before the connection ends.
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    // Reading stops but the pump keeps running to send the queued GOAWAY.
    recvStopped_ = true;
    kick();
    return false;
  }
  kick();
  // The session wants no more input, so readLoop stops.
  if (!nghttp2_session_want_read(session_)) {
    recvStopped_ = true;
    return false;
  }
  return true;
}

// True when nothing is left to send and no input is wanted; the pump then ends.
bool H2Connection::finished() const {
  return !nghttp2_session_want_write(session_) && (recvStopped_ || !nghttp2_session_want_read(session_));
}

// Bytes already read before the hand-over are fed ahead of the socket.
Task<void> H2Connection::readLoop(std::string preread) {
  if (!preread.empty() && !feed(preread.data(), preread.size())) co_return;
  std::vector<char> buf(readChunk);
  while (!dead_ && !recvStopped_) {
    auto r = co_await io_->readSome(asio::buffer(buf));
    // Bytes that came with an error are fed before the error ends the connection.
    if (r.n > 0 && !feed(buf.data(), r.n)) co_return;
    if (r.ec) {
      fail(r.ec);
      co_return;
    }
  }
}

// Pulls frames until 64 KiB are gathered or none are left; mem_send's pointer is only valid until
// the next call, so each chunk is copied into outBuf_.
Task<void> H2Connection::writeLoop() {
  while (!dead_) {
    outBuf_.clear();
    for (;;) {
      const uint8_t* data = nullptr;
      auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        base::log::printf("http2: send: {}", nghttp2_strerror(static_cast<int>(n)));
        fail(asio::error::connection_aborted);
        break;
      }
      if (n == 0) break;
      outBuf_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      if (outBuf_.size() >= coalesceBytes) break;
    }
    if (dead_) break;
    if (!outBuf_.empty()) {
      auto r = co_await io_->writeAll(asio::buffer(outBuf_));
      if (r.ec) {
        fail(r.ec);
        break;
      }
      continue;
    }
    // With nothing to send, the pump either ends or sleeps until a kick.
    if (finished()) break;
    co_await writable_.wait();
  }
  // run waits for this flag to clear before failing the streams.
  writerRunning_ = false;
  // The session is over either way; a reader still blocked on the socket ends with it.
  io_->close();
  writerDone_.notify();
}

// `self` keeps the connection alive while run is awaited; the pump holds its own pointer.
Task<void> H2Connection::run(std::string preread) {
  auto self = shared_from_this();
  writerRunning_ = true;
  asio::co_spawn(executor_, [](std::shared_ptr<H2Connection> c) -> Task<void> { co_await c->writeLoop(); }(self),
                 asio::detached);
  co_await readLoop(std::move(preread));
  while (writerRunning_) co_await writerDone_.wait();
  // Closes every stream still open; a no-op if the connection is already dead.
  fail(asio::error::connection_aborted);
}

}  // namespace zav::http
