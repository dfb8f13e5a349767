// The raw TCP edge listener: each accepted connection is admitted by the TCP session its source IP
// registered beforehand, charged to that share and bridged to the registered upstream. Refusals
// reach the client as one line "EDGE_ERROR <code>\n" before the connection closes.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "edge/tcp_sessions.h"
#include "edge/traffic_meter.h"
#include "http/io_pool.h"
#include "http/stream.h"
#include "listeners/listener.h"

namespace zav::edge {

struct TcpEdgeOptions {
  // The whole upstream dial (lookup, connect, TLS handshake).
  std::chrono::milliseconds dialTimeout{5000};
  // Called with the bound address once the listener accepts (tests use port 0).
  std::function<void(const asio::ip::tcp::endpoint&)> onListening;
};

// What admission found for a connection.
struct TCPAdmission {
  std::string sessionKey;
  std::string shareKey;
  std::string owner;
  std::string token;
  std::string upstream;
};

// Admission by the binding of the peer's IP: the token must still resolve to the bound share and
// the share must be usable counting its pending bytes. Without a repository or a session registry
// everything is admitted with empty fields.
base::Result<TCPAdmission> authenticateTCPClient(const std::string& remoteAddr, share::Repository* repo,
                                                 share::TrafficBuffer* traffic, TCPSessionRegistry* tcpSessions);

inline constexpr std::chrono::milliseconds tcpErrorWriteLimit{2000};

// Writes "EDGE_ERROR " + code + "\n" within the write limit, then closes the connection; failures
// are ignored. Runs on the connection's executor.
http::Task<void> writeTCPError(std::shared_ptr<http::Stream> conn, std::string code);

// Serves one "tcp" listener until `ctx` ends (then returns ctx's error) or accepting fails.
// Connections already bridged are not touched when it returns.
http::Task<base::Error> runTCP(base::ContextPtr ctx, listeners::Listener listener, EdgeServices services,
                               TCPSessionRegistry* tcpSessions, http::IoPool& pool, TcpEdgeOptions options = {});

}  // namespace zav::edge
