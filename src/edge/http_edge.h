// One HTTP-family edge listener ("http", "ws", "grpc"): token check, metering, upstream choice by
// request headers, reverse proxy.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "edge/traffic_meter.h"
#include "http/io_pool.h"
#include "http/server.h"
#include "listeners/listener.h"

namespace zav::edge {

namespace asio = boost::asio;

// Refuses requests without usable upstream headers with the parse error's text.
http::Handler UpstreamRequiredMiddleware(std::string scheme, http::Handler next);

struct HttpEdgeOptions {
  std::chrono::milliseconds headerTimeout{30000};
  std::chrono::milliseconds shutdownGrace{30000};
  // Called with the bound address once the listener accepts (tests use port 0).
  std::function<void(const asio::ip::tcp::endpoint&)> onListening;
};

// Serves the listener until `ctx` ends (then returns ctx's error) or the server fails.
http::Task<base::Error> runHTTP(base::ContextPtr ctx, listeners::Listener listener, EdgeServices services,
                                http::IoPool& pool, HttpEdgeOptions options = {});

}  // namespace zav::edge
