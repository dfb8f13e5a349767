/*
 * serveMetered wraps a request's body in CountingBody and its writer in CountingResponseWriter
 * before calling the next handler; response bytes reach the SessionMeter as each write succeeds,
 * request body bytes once the handler returns, and finalize pushes the remainder. If the handler
 * takes over the connection, the writer starts the meter's periodic task and returns the stream
 * wrapped in MeteredStream, which counts reads and writes. SessionMeter keeps n_ (counted) and
 * synced_ (handed to the traffic buffer) under its mutex; the periodic task syncs and closes the
 * connection once the share is unusable, and LiveMeters lets a stop sync every listed meter.
 */
#include "edge/traffic_meter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "share/repository.h"
#include "share/share_validate.h"
#include "share/traffic_buffer.h"

namespace zav::edge {

namespace asio = boost::asio;
namespace {

using http::IoResult;
using http::Task;

class MeteredStream final : public http::Stream {
 public:
  MeteredStream(std::shared_ptr<SessionMeter> meter, http::ConnectionPtr conn, ShareSessionRegistry* sessions,
                std::shared_ptr<http::Stream> inner)
      : meter_(std::move(meter)), conn_(std::move(conn)), sessions_(sessions), inner_(std::move(inner)) {}

  asio::any_io_executor executor() override { return inner_->executor(); }
  Task<IoResult> readSome(asio::mutable_buffer buf) override {
    auto r = co_await inner_->readSome(buf);
    // Bytes moved count even when the read also reports an error; addBytes ignores a zero count.
    meter_->addBytes(static_cast<std::int64_t>(r.n));
    co_return r;
  }
  using Stream::writeAll;
  Task<IoResult> writeAll(std::span<const asio::const_buffer> bufs) override {
    auto r = co_await inner_->writeAll(bufs);
    meter_->addBytes(static_cast<std::int64_t>(r.n));
    co_return r;
  }
  void close() override {
    inner_->close();
    // The flag makes repeated close calls unregister the connection only once.
    if (sessions_ != nullptr && !unregistered_) {
      unregistered_ = true;
      sessions_->UnregisterConn(conn_);
    }
  }
  bool isOpen() const override { return inner_->isOpen(); }
  std::string remoteAddress() const override { return inner_->remoteAddress(); }
  bool isTLS() const override { return inner_->isTLS(); }

 private:
  std::shared_ptr<SessionMeter> meter_;
  http::ConnectionPtr conn_;
  ShareSessionRegistry* sessions_;
  std::shared_ptr<http::Stream> inner_;
  bool unregistered_ = false;
};

class CountingBody final : public http::Body {
 public:
  explicit CountingBody(http::Body* inner) : inner_(inner) {}
  Task<IoResult> read(asio::mutable_buffer buf) override {
    auto r = co_await inner_->read(buf);
    // Only tallied here; serveMetered adds the total to the meter after the handler returns.
    count += static_cast<std::int64_t>(r.n);
    co_return r;
  }
  const http::Headers& trailers() const override { return inner_->trailers(); }
  std::int64_t count = 0;

 private:
  http::Body* inner_;
};

class CountingResponseWriter final : public http::ResponseWriter {
 public:
  CountingResponseWriter(http::ResponseWriter& inner, std::shared_ptr<SessionMeter> meter, http::ConnectionPtr conn)
      : inner_(inner), meter_(std::move(meter)), conn_(std::move(conn)) {}

  http::Headers& header() override { return inner_.header(); }
  http::Headers& trailers() override { return inner_.trailers(); }
  void writeHeader(int status) override { inner_.writeHeader(status); }
  bool headerWritten() const override { return inner_.headerWritten(); }
  Task<http::error_code> write(asio::const_buffer data) override {
    auto ec = co_await inner_.write(data);
    // A failed write adds nothing for that buffer.
    if (!ec) meter_->addBytes(static_cast<std::int64_t>(data.size()));
    co_return ec;
  }
  Task<http::error_code> flush() override { return inner_.flush(); }
  void abort() override { inner_.abort(); }
  bool canHijack() const override { return inner_.canHijack(); }
  Task<std::pair<http::error_code, http::Hijacked>> hijack() override {
    using Out = std::pair<http::error_code, http::Hijacked>;
    // An inner writer that cannot hijack gives operation_not_supported without being asked.
    if (!inner_.canHijack()) co_return Out{make_error_code(boost::system::errc::operation_not_supported), {}};
    auto [ec, h] = co_await inner_.hijack();
    if (ec) co_return Out{ec, std::move(h)};
    // The periodic task runs on the taken-over stream's executor; from here on the wrapper counts
    // both directions.
    meter_->startPeriodicSync(h.stream->executor());
    h.stream = meter_->wrapConn(conn_, h.stream);
    co_return Out{ec, std::move(h)};
  }

 private:
  http::ResponseWriter& inner_;
  std::shared_ptr<SessionMeter> meter_;
  http::ConnectionPtr conn_;
};

}  // namespace

const base::Error ErrHijackUnsupported = base::Error::make("ResponseWriter does not support hijacking");

void LiveMeters::add(SessionMeter* m) {
  std::lock_guard lock(mu_);
  meters_.insert(m);
}

void LiveMeters::remove(SessionMeter* m) {
  std::lock_guard lock(mu_);
  meters_.erase(m);
}

void LiveMeters::syncAll() {
  std::lock_guard lock(mu_);
  // The set's lock is held across each sync, so a meter being destroyed waits in remove until the
  // sync ends; the lock order is set, then meter.
  for (SessionMeter* m : meters_) m->syncToBuffer(true);
}

SessionMeter::SessionMeter(const EdgeServices& services, std::string shareKey, std::string owner,
                           http::ConnectionPtr conn)
    : services_(services), shareKey_(std::move(shareKey)), owner_(std::move(owner)), conn_(std::move(conn)) {}

SessionMeter::~SessionMeter() {
  // Unlisting here keeps syncAll from reaching a destroyed meter even if finalize was never
  // called.
  if (services_.live != nullptr) services_.live->remove(this);
}

void SessionMeter::addBytes(std::int64_t n) {
  if (n <= 0) return;
  {
    std::lock_guard lock(mu_);
    n_ += n;
  }
  syncToBuffer(false);
}

void SessionMeter::syncToBuffer(bool force) {
  if (services_.traffic == nullptr || shareKey_.empty()) return;
  std::int64_t amount = 0;
  {
    std::lock_guard lock(mu_);
    amount = n_ - synced_;
    // Without force a sync waits for a full chunk: with syncChunk 32768, 10000 bytes stay local,
    // and after another 30000 all 40000 go out at once. synced_ moves under the lock before Add,
    // so two callers never hand over the same bytes.
    if (amount <= 0 || (!force && amount < services_.meter.syncChunk)) return;
    synced_ = n_;
  }
  services_.traffic->Add(shareKey_, amount);
}

void SessionMeter::startPeriodicSync(asio::any_io_executor ex) {
  {
    std::lock_guard lock(mu_);
    // A second call, or one after finalize, does nothing.
    if (syncStarted_ || finalized_) return;
    syncStarted_ = true;
    timer_ = std::make_shared<asio::steady_timer>(ex);
  }
  // Only long-lived meters are listed: a plain request's bytes are handed over when it ends.
  if (services_.live != nullptr) services_.live->add(this);
  // The task holds a shared_ptr to the meter, keeping it alive until the wait is cancelled or the
  // meter is finalized.
  auto task = [](std::shared_ptr<SessionMeter> self, std::shared_ptr<asio::steady_timer> timer) -> Task<void> {
    for (;;) {
      timer->expires_after(self->services_.meter.syncInterval);
      auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      {
        std::lock_guard lock(self->mu_);
        // finalize posts the cancel, so a wait can still complete normally after it; this check
        // ends the task then.
        if (self->finalized_) co_return;
      }
      self->syncToBuffer(true);
      self->disconnectIfUnusable();
    }
  };
  asio::co_spawn(ex, task(shared_from_this(), timer_), asio::detached);
}

void SessionMeter::finalize() {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(mu_);
    finalized_ = true;
    timer = timer_;
  }
  if (timer) {
    // The cancel is posted to the timer's own executor because finalize may run on another thread.
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  // The final forced sync hands over any remainder smaller than a chunk.
  syncToBuffer(true);
  if (services_.live != nullptr) services_.live->remove(this);
}

void SessionMeter::disconnectIfUnusable() {
  if (!conn_ || services_.repo == nullptr || shareKey_.empty()) return;
  auto found = services_.repo->GetByKey(shareKey_);
  // A share that can no longer be loaded closes the connection.
  if (found.err) {
    conn_->close();
    return;
  }
  std::int64_t extra = 0;
  {
    std::lock_guard lock(mu_);
    extra = n_ - synced_;
  }
  // Unsynced bytes plus the buffer's pending bytes for the share are counted against it, so the
  // check sees traffic the repository does not yet hold.
  if (services_.traffic != nullptr) extra += services_.traffic->Pending(shareKey_);
  if (share::ValidateShareUsableWithExtra(&found.value, extra)) conn_->close();
}

void SessionMeter::registerConn(const http::ConnectionPtr& conn) {
  if (services_.sessions == nullptr || shareKey_.empty() || !conn) return;
  services_.sessions->Register(shareKey_, conn, owner_);
}

std::shared_ptr<http::Stream> SessionMeter::wrapConn(const http::ConnectionPtr& conn,
                                                     std::shared_ptr<http::Stream> stream) {
  registerConn(conn);
  if (!conn_) conn_ = conn;
  // The wrapper holds the meter through shared_from_this, so the meter must be owned by a
  // shared_ptr and lives as long as the stream.
  return std::make_shared<MeteredStream>(shared_from_this(), conn, services_.sessions, std::move(stream));
}

std::int64_t SessionMeter::counted() const {
  std::lock_guard lock(mu_);
  return n_;
}

Task<void> serveMetered(const EdgeServices& services, const std::string& shareKey, const std::string& owner,
                        const http::Handler& next, http::Request& req, http::ResponseWriter& w) {
  // Without a traffic buffer or share key nothing could be synced, so the request runs unwrapped.
  if (services.traffic == nullptr || shareKey.empty()) {
    co_await next(req, w);
    co_return;
  }
  http::Body* original = req.body;
  CountingBody body(original);
  // The body is swapped only when the request has one and is restored after the handler, so req
  // does not keep pointing at this frame's CountingBody.
  if (req.hasBody) req.body = &body;
  auto meter = std::make_shared<SessionMeter>(services, shareKey, owner, req.conn);
  CountingResponseWriter counting(w, meter, req.conn);
  if (services.sessions != nullptr && req.conn) meter->registerConn(req.conn);
  co_await next(req, counting);
  req.body = original;
  // Added before finalize so that its final sync includes the request body.
  meter->addBytes(body.count);
  meter->finalize();
}

}  // namespace zav::edge
