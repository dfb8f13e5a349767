// Measuring how quickly each candidate upstream accepts a TCP connection from this machine, so a
// share's holder can pick the nearest one. Nothing is sent; no TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/asio.h"

namespace zav::edge {

struct UpstreamPingResult {
  std::string Addr;  // as normalised by the upstream address parser
  std::int64_t RttMs = 0;
  std::string Error;  // empty on success

  bool operator==(const UpstreamPingResult&) const = default;
};

inline constexpr std::size_t maxPingTargets = 64;

// The distinct normalised candidates in order of first occurrence, or the error for an empty or
// too long list, or for the first entry the parser rejects.
base::Result<std::vector<std::string>> pingCandidates(const std::vector<std::string>& targets);

// Reachable first, by ascending time; then failures by ascending address; ties keep their order.
void sortPingResults(std::vector<UpstreamPingResult>& results);

// The address to dial: an IP host in canonical form (an IPv4-mapped one as IPv4), anything else
// (host names, zoned IPv6) unchanged.
base::Result<std::string> normalizeDialAddr(std::string_view addr);

// Dials every distinct candidate at once (each within `dialTimeout`, name lookup included) from the
// calling coroutine's executor; `ctx` ending cuts the dials short.
http::Task<base::Result<std::vector<UpstreamPingResult>>> PingUpstreamTargets(
    base::ContextPtr ctx, std::vector<std::string> targets,
    std::chrono::milliseconds dialTimeout = std::chrono::seconds(2));

// {"results":[{"addr":...,"rtt_ms":...,"error":...}]} with "error" left out when empty.
std::string UpstreamPingResultsJSON(const std::vector<UpstreamPingResult>& results);

}  // namespace zav::edge
