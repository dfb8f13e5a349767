// A reverse proxy with standard behaviour: hop-by-hop fields stripped both ways, "Te: trailers"
// kept, upgrades relayed as a two-way copy, bodies streamed (flushed as they arrive when their
// length is unknown), trailers passed both ways.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "http/client.h"
#include "http/message.h"

namespace zav::http {

struct ReverseProxyConfig {
  // Points the outgoing request at its upstream. The outgoing request starts with the incoming
  // one's method, target, Host and fields (moved over: read them from the outgoing request).
  std::function<void(const Request&, ClientRequest&)> director;
  std::shared_ptr<RoundTripper> transport;
  // Answers a failure that happened before any of the response went out.
  std::function<Task<void>(ResponseWriter&, const Request&, const base::Error&)> errorHandler;
};

Task<void> serveReverseProxy(const ReverseProxyConfig& config, Request& req, ResponseWriter& w);

// Removes "Connection", every field it names, and the standard hop-by-hop fields.
void removeHopByHop(Headers& headers);

}  // namespace zav::http
