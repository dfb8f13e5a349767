/*
 * Performs one admin request synchronously. doRequest checks the URL and builds a ClientRequest
 * for a transport with no proxy and no idle connections. It then runs the exchange coroutine on a
 * private io_context for at most `limit`. The coroutine records its progress in a shared Exchange,
 * which lets doRequest tell apart an error, a time-out before the head and a time-out during the
 * body.
 */
#include "cli/admin_http.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/url.h"
#include "http/h1_format.h"
#include "http/h1_transport.h"

namespace zav::cli {
namespace {

namespace asio = boost::asio;

class StringBody final : public http::Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  http::Task<http::IoResult> read(asio::mutable_buffer buf) override {
    // Signals the end with eof and zero bytes once every byte has been handed out; each read
    // copies min(buffer size, remaining) bytes and advances pos_.
    if (pos_ >= data_.size()) co_return http::IoResult{asio::error::eof, 0};
    const std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return http::IoResult{{}, n};
  }
  const http::Headers& trailers() const override { return trailers_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  http::Headers trailers_;
};

struct Exchange {
  bool done = false;
  bool headed = false;  // the answer's head has arrived
  base::Error err;
  AdminResponse resp;
};

// Everything the exchange touches lives in this frame or in `out`, so dropping the io_context on
// time-out destroys it cleanly.
http::Task<void> exchange(std::shared_ptr<Exchange> out, http::ClientRequest req, std::string body,
                          std::shared_ptr<http::H1Transport> transport) {
  // The body object is owned by this frame because req.body only points at it, so it must outlive
  // roundTrip. An empty body leaves req.body and contentLength untouched.
  std::unique_ptr<StringBody> reqBody;
  if (!body.empty()) {
    req.contentLength = static_cast<std::int64_t>(body.size());
    reqBody = std::make_unique<StringBody>(std::move(body));
    req.body = reqBody.get();
  }
  auto result = co_await transport->roundTrip(req);
  if (result.first) {
    out->err = result.first;
    out->done = true;
    co_return;
  }
  http::ClientResponse& resp = result.second;
  out->resp.status = resp.status;
  out->resp.statusLine = fmt::format("{} {}", resp.status, http::statusText(resp.status));
  // Set only once the head has arrived, so a time-out from here on returns the partial body
  // instead of an error.
  out->headed = true;
  std::string buf(16 * 1024, '\0');
  // A body that breaks off is used as far as it came.
  for (;;) {
    auto r = co_await resp.body->read(asio::buffer(buf));
    out->resp.body.append(buf.data(), r.n);
    // Bytes from the read are kept even when it also reports eof or an error, and either of those
    // ends the loop.
    if (r.ec) break;
  }
  out->done = true;
}

// "Get", "Post", ... as the failure messages name the method.
std::string methodWord(std::string_view method) {
  std::string word(method);
  // Lower-cases every character after the first and leaves the first as given, so "GET" gives
  // "Get" and "DELETE" gives "Delete".
  for (std::size_t i = 1; i < word.size(); ++i) word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  return word;
}

}  // namespace

base::Result<AdminResponse> doRequest(std::string_view method, const std::string& url, std::string_view body,
                                      std::chrono::milliseconds limit) {
  auto parsed = base::parseURL(url);
  if (parsed.err) return parsed.err;
  const base::ParsedURL& u = parsed.value;
  auto unreachable = [&](const std::string& cause) {
    return base::errorf("无法连接管理端 {}（请先执行 run 启动服务）: {} \"{}\": {}", url, methodWord(method), url, cause);
  };
  if (u.scheme != "http" && u.scheme != "https") {
    return unreachable(fmt::format("unsupported protocol scheme \"{}\"", u.scheme));
  }
  if (u.host.empty()) return unreachable("no Host in request URL");

  http::TransportOptions opts;
  opts.useEnvironmentProxy = false;  // the admin server is a local one
  opts.maxIdleTotal = 0;             // one connection per operation
  opts.maxIdlePerHost = 0;
  if (u.scheme == "https") {
    auto tls = http::makeClientTLS(false, false);
    if (tls.err) return unreachable(tls.err.message());
    opts.tls = tls.value;
  }

  http::ClientRequest req;
  req.method = std::string(method);
  req.scheme = u.scheme;
  req.authority = u.host;
  if (base::urlPort(u).empty()) {
    std::string host = u.host;
    if (!host.empty() && host.back() == ':') host.pop_back();
    req.authority = host + (u.scheme == "https" ? ":443" : ":80");
  }
  req.host = u.host;
  req.target = u.rawPath.empty() ? "/" : u.rawPath;
  if (!u.rawQuery.empty()) req.target += "?" + u.rawQuery;
  if (!body.empty()) req.headers.add("Content-Type", "application/json");

  auto out = std::make_shared<Exchange>();
  {
    // Single-threaded and local to this call; run_for returns when the exchange runs out of work
    // or when `limit` elapses, whichever comes first.
    asio::io_context ioc(1);
    req.executor = ioc.get_executor();
    asio::co_spawn(ioc, exchange(out, std::move(req), std::string(body), http::H1Transport::create(opts)),
                   asio::detached);
    ioc.run_for(limit);
  }
  // Running out of time while reading the body counts like any broken-off body: what came is used.
  if (!out->done && out->headed) return std::move(out->resp);
  if (!out->done) {
    return unreachable("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  }
  if (out->err) return unreachable(out->err.message());
  return std::move(out->resp);
}

}  // namespace zav::cli
