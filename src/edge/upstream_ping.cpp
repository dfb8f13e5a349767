/*
 * Measures TCP connect time to a list of upstream addresses: the list is checked and deduplicated,
 * every candidate is dialled at once, and the results are sorted and can be rendered as JSON.
 * PingUpstreamTargets spawns one pingTCPAddr per candidate on the caller's executor. Each ping
 * writes only to its own slot of a shared PingRound, and its completion handler lowers a counter.
 * The last completion cancels a timer the caller waits on, and sorting happens only after that.
 */
#include "edge/upstream_ping.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <set>

#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"
#include "edge/tcp_sessions.h"
#include "edge/upstream.h"
#include "edge/upstream_dial.h"

namespace zav::edge {

namespace asio = boost::asio;

base::Result<std::vector<std::string>> pingCandidates(const std::vector<std::string>& targets) {
  if (targets.empty()) return base::Error::make("targets 不能为空");
  // Validation fails the whole call before any dial starts.
  if (targets.size() > maxPingTargets) return base::errorf("targets 最多 {} 个", maxPingTargets);
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  for (const auto& t : targets) {
    auto addr = ParseUpstreamHostPort(t);
    // The first entry the parser rejects aborts the call, so later entries are not checked.
    if (addr.err) return base::wrapf(addr.err, "无效地址 {}: {}", base::quote(base::trimSpace(t)));
    // Duplicates are compared on the parser's output, so two spellings it maps to the same text
    // count once, at the position of the first.
    if (seen.insert(addr.value).second) kept.push_back(std::move(addr.value));
  }
  return kept;
}

void sortPingResults(std::vector<UpstreamPingResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const UpstreamPingResult& a, const UpstreamPingResult& b) {
    const bool aOK = a.Error.empty(), bOK = b.Error.empty();
    // Any success sorts before any failure.
    if (aOK != bOK) return aOK;
    // Example: successes at 30 ms and 5 ms plus one failure come out as 5, 30, then the failure.
    if (aOK) return a.RttMs < b.RttMs;
    return a.Addr < b.Addr;
  });
}

base::Result<std::string> normalizeDialAddr(std::string_view addr) {
  std::string host, port;
  if (!base::splitHostPort(addr, host, port)) {
    return base::errorf("address {}: missing port in address", addr);
  }
  if (host.find('%') != std::string::npos) return std::string(addr);
  auto ip = canonicalIPText(host);
  if (!ip) return std::string(addr);
  // A colon in the canonical text marks IPv6, which must be bracketed again so the port can still
  // be split off when dialling.
  if (ip->find(':') != std::string::npos) return "[" + *ip + "]:" + port;
  return *ip + ":" + port;
}

namespace {

// State shared by all pings of one call: one result per candidate, the number still running, and a
// timer that only wakes the caller when cancelled.
struct PingRound {
  explicit PingRound(asio::any_io_executor ex, std::size_t n)
      : results(n), left(n), allDone(ex, asio::steady_timer::time_point::max()) {}
  std::vector<UpstreamPingResult> results;
  std::size_t left;
  asio::steady_timer allDone;
};

// Files the outcome in its own slot of the round.
http::Task<void> pingTCPAddr(std::shared_ptr<PingRound> round, std::size_t slot, base::ContextPtr ctx,
                             std::chrono::milliseconds limit) {
  auto& out = round->results[slot];
  // On any failure in this function, RttMs stays 0 and only Error is filled.
  auto dialAddr = normalizeDialAddr(out.Addr);
  if (dialAddr.err) {
    out.Error = dialAddr.err.message();
    co_return;
  }
  http::DialSpec spec;
  spec.authority = dialAddr.value;
  // The same limit bounds the connect step inside dial and the whole attempt in dialWithin.
  spec.connectTimeout = limit;
  const auto start = std::chrono::steady_clock::now();
  auto [err, conn] = co_await dialWithin(std::move(spec), limit, ctx);
  // The elapsed time includes name lookup as well as the TCP connect.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (err) {
    out.Error = err.message();
    co_return;
  }
  // Only the connect is measured; the connection is closed at once and nothing is sent.
  conn->close();
  out.RttMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

http::Task<base::Result<std::vector<UpstreamPingResult>>> PingUpstreamTargets(base::ContextPtr ctx,
                                                                              std::vector<std::string> targets,
                                                                              std::chrono::milliseconds dialTimeout) {
  auto candidates = pingCandidates(targets);
  if (candidates.err) co_return candidates.err;
  auto ex = co_await asio::this_coro::executor;
  auto round = std::make_shared<PingRound>(ex, candidates.value.size());
  for (std::size_t i = 0; i < candidates.value.size(); ++i) {
    round->results[i].Addr = candidates.value[i];
    // The handler runs whether the ping returned or threw, so every candidate is counted down and
    // the round can end.
    asio::co_spawn(ex, pingTCPAddr(round, i, ctx, dialTimeout), [round](std::exception_ptr) {
      if (--round->left == 0) round->allDone.cancel();
    });
  }
  while (round->left > 0) co_await round->allDone.async_wait(asio::as_tuple(asio::use_awaitable));
  // Moving out is done only after every ping has finished writing its slot.
  auto results = std::move(round->results);
  sortPingResults(results);
  co_return results;
}

std::string UpstreamPingResultsJSON(const std::vector<UpstreamPingResult>& results) {
  base::json::Writer w;
  w.beginObject().key("results").beginArray();
  for (const auto& r : results) {
    // rtt_ms is written for every entry, as 0 for failures.
    w.beginObject().key("addr").string(r.Addr).key("rtt_ms").integer(r.RttMs);
    if (!r.Error.empty()) w.key("error").string(r.Error);
    w.endObject();
  }
  w.endArray().endObject();
  return w.take();
}

}  // namespace zav::edge
