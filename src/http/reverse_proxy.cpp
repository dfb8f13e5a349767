/*
 * Forwards an incoming exchange to an upstream through the configured RoundTripper and streams the
 * answer back. The outgoing request starts from the incoming one and the director retargets it.
 * Hop-by-hop fields are stripped, then only "Te: trailers" and the upgrade fields are put back. A
 * 101 answer is relayed as a two-way byte copy over hijacked connections; any other answer has its
 * status, fields, body and trailers copied. Failures before the head goes out go to
 * config.errorHandler. Failures during the body cancel the upstream body or abort the writer.
 */
#include "http/reverse_proxy.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "http/h1_format.h"

namespace zav::http {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::size_t copyChunk = 32 * 1024;
constexpr std::string_view hopByHop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate",
                                         "Proxy-Authorization", "Te", "Trailer", "Transfer-Encoding", "Upgrade"};

// 32 KiB copy buffers are reused per thread; a suspended exchange keeps its own.
class CopyBuffer {
 public:
  // Takes a buffer from this thread's free list or allocates a fresh 32 KiB one. The destructor
  // returns it to the list of whichever thread runs it, keeping at most 64 per thread.
  CopyBuffer() {
    if (!freeList().empty()) {
      buf_ = std::move(freeList().back());
      freeList().pop_back();
    } else {
      buf_.resize(copyChunk);
    }
  }
  ~CopyBuffer() {
    if (freeList().size() < 64) freeList().push_back(std::move(buf_));
  }
  asio::mutable_buffer buffer() { return asio::buffer(buf_); }
  const char* data() const { return buf_.data(); }

 private:
  static std::vector<std::vector<char>>& freeList() {
    thread_local std::vector<std::vector<char>> list;
    return list;
  }
  std::vector<char> buf_;
};

std::string upgradeType(const Headers& h) {
  // An Upgrade field alone does not count; Connection must also list "upgrade". This has to be
  // read before removeHopByHop deletes both fields.
  if (!h.hasToken("Connection", "upgrade")) return {};
  return std::string(h.value("Upgrade"));
}

// Copies until `from` ends or either side fails, then closes both so the other direction ends too.
Task<void> copyOneWay(std::shared_ptr<Stream> from, std::shared_ptr<Stream> to) {
  CopyBuffer buf;
  for (;;) {
    auto r = co_await from->readSome(buf.buffer());
    // Bytes that arrived together with an error are still written before the loop ends.
    if (r.n > 0) {
      auto w = co_await to->writeAll(asio::buffer(buf.data(), r.n));
      if (w.ec) break;
    }
    if (r.ec) break;
  }
  // Closing both streams makes the copy running in the opposite direction fail its next read or
  // write, so that direction ends too.
  from->close();
  to->close();
}

Task<void> relayUpgrade(ResponseWriter& w, ClientResponse& resp, const ReverseProxyConfig& config,
                        const Request& req, const std::string& requested) {
  std::string offered(resp.headers.value("Upgrade"));
  // The backend must switch to the protocol the client asked for, compared without regard to case.
  // Otherwise the upstream connection is dropped and the failure is reported through errorHandler.
  if (!equalFoldASCII(offered, requested)) {
    resp.upgraded->close();
    co_await config.errorHandler(
        w, req, base::errorf("backend tried to switch protocol \"{}\" when \"{}\" was requested", offered, requested));
    co_return;
  }
  if (!w.canHijack()) {
    resp.upgraded->close();
    co_await config.errorHandler(w, req, base::Error::make("can't switch protocols using non-Hijacker ResponseWriter"));
    co_return;
  }
  auto [herr, client] = co_await w.hijack();
  if (herr) {
    resp.upgraded->close();
    // After a failed hijack the failure is only logged; errorHandler is not called.
    base::log::printf("http: proxy error: Hijack failed on protocol switch: {}", herr.message());
    co_return;
  }
  // The 101 head is built here from the backend's fields and written on the unwrapped stream, as
  // Hijacked describes.
  std::string head = "HTTP/1.1 101 Switching Protocols\r\n";
  appendFields(head, resp.headers);
  head += "\r\n";
  auto upstream = resp.upgraded;
  auto headWritten = co_await client.raw->writeAll(asio::buffer(head));
  if (headWritten.ec) {
    client.stream->close();
    upstream->close();
    co_return;
  }
  // Bytes already read past the head on either side are delivered before the copies start, so
  // nothing read ahead is lost.
  if (!client.buffered.empty()) co_await upstream->writeAll(asio::buffer(client.buffered));
  if (!resp.upgradedBuffered.empty()) co_await client.stream->writeAll(asio::buffer(resp.upgradedBuffered));
  // Runs both directions at once and completes when both have ended.
  co_await (copyOneWay(client.stream, upstream) && copyOneWay(upstream, client.stream));
}

}  // namespace

void removeHopByHop(Headers& headers) {
  // Names listed in Connection are gathered first because the same pass removes the Connection
  // fields themselves.
  std::vector<std::string> named;
  for (const auto& f : headers) {
    if (equalFoldASCII(f.name, "Connection")) {
      forEachToken(f.value, [&](std::string_view item) { named.emplace_back(item); });
    }
  }
  // One pass over the fields rather than one per name.
  auto& fields = headers.fields();
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [&](const Field& f) {
                                for (auto h : hopByHop) {
                                  if (equalFoldASCII(f.name, h)) return true;
                                }
                                for (const auto& n : named) {
                                  if (equalFoldASCII(f.name, n)) return true;
                                }
                                return false;
                              }),
               fields.end());
}

Task<void> serveReverseProxy(const ReverseProxyConfig& config, Request& req, ResponseWriter& w) {
  // Te is read before the fields move to the outgoing request and before the hop-by-hop strip
  // removes it. Only "trailers" is put back, and any other Te values are dropped.
  const bool wantsTrailers = req.headers.hasToken("Te", "trailers");
  ClientRequest out;
  out.method = req.method;
  // For example, path "/a" with rawQuery "x=1" gives "/a?x=1"; an empty path becomes "/".
  out.target = req.path.empty() ? "/" : req.path;
  if (!req.rawQuery.empty()) out.target += "?" + req.rawQuery;
  // The outgoing request takes the fields over; nothing reads the incoming ones after this.
  out.headers = std::move(req.headers);
  out.host = req.host;
  out.executor = co_await asio::this_coro::executor;
  out.clientAddress = req.remoteAddress;
  if (req.hasBody) {
    // The upstream exchange reads the client's body through this same pointer, which is why a
    // later cancel must come before returning.
    out.body = req.body;
    out.contentLength = req.contentLength;
  }
  // The director runs after the defaults are filled in, so it can override any of them.
  config.director(req, out);

  const std::string reqUpType = upgradeType(out.headers);
  removeHopByHop(out.headers);
  if (wantsTrailers) out.headers.set("Te", "trailers");
  if (!reqUpType.empty()) {
    // The strip above also removed Connection and Upgrade, so they are set again here for the
    // upstream to see the upgrade request.
    out.headers.set("Connection", "Upgrade");
    out.headers.set("Upgrade", reqUpType);
    out.upgrade = true;
  }

  auto [err, resp] = co_await config.transport->roundTrip(out);
  if (err) {
    co_await config.errorHandler(w, req, err);
    co_return;
  }

  if (resp.status == 101) {
    // A 101 is relayed only when the client asked for an upgrade and the transport handed back an
    // upgraded stream. A stray stream is closed.
    if (!resp.upgraded || reqUpType.empty()) {
      if (resp.upgraded) resp.upgraded->close();
      co_await config.errorHandler(w, req, base::Error::make("net/http: unexpected 101 response"));
      co_return;
    }
    co_await relayUpgrade(w, resp, config, req, reqUpType);
    co_return;
  }

  std::vector<std::string> announced;
  // Trailer names are collected before the strip removes Trailer, then announced again as one
  // field. For example, "A" and "B, C" become "A, B, C".
  for (const auto& v : resp.headers.values("Trailer")) {
    forEachToken(v, [&](std::string_view item) { announced.emplace_back(item); });
  }
  removeHopByHop(resp.headers);
  // Fields already set on the writer are kept, and the backend's fields are appended after them.
  // Otherwise they are moved in whole.
  if (w.header().empty()) {
    w.header() = std::move(resp.headers);
  } else {
    for (auto& f : resp.headers.fields()) w.header().add(std::move(f.name), std::move(f.value));
  }
  if (!announced.empty()) {
    std::string list;
    for (const auto& a : announced) list += (list.empty() ? "" : ", ") + a;
    w.header().add("Trailer", list);
  }
  w.writeHeader(resp.status);

  // An unknown length (-1) or an event stream is flushed after each chunk, so the client sees data
  // as it arrives.
  const bool flushEach = resp.contentLength < 0 ||
                         w.header().value("Content-Type").starts_with("text/event-stream");
  // Giving up early must stop the upstream exchange first: it may still be reading req.body.
  if (flushEach) {
    auto ec = co_await w.flush();
    if (ec) {
      co_await resp.body->cancel();
      co_return;
    }
  }
  CopyBuffer buf;
  for (;;) {
    auto r = co_await resp.body->read(buf.buffer());
    if (r.n > 0) {
      auto ec = co_await w.write(asio::buffer(buf.data(), r.n));
      if (!ec && flushEach) ec = co_await w.flush();
      if (ec) {
        co_await resp.body->cancel();
        co_return;
      }
    }
    // Only a clean end of body reaches the trailer copy below.
    if (r.ec == asio::error::eof) break;
    if (r.ec) {
      base::log::printf("httputil: ReverseProxy read error during body copy: {}", r.ec.message());
      // What arrived goes out first, so the client sees a truncated answer rather than none.
      co_await w.flush();
      // Aborting after the flush resets the connection or stream, so the client can tell the
      // answer was cut short.
      w.abort();
      co_return;
    }
  }
  for (const auto& f : resp.body->trailers()) w.trailers().add(f.name, f.value);
}

}  // namespace zav::http
