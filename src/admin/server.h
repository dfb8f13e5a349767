// The admin service: the loopback admin server (share API and web console) and, with a public URL,
// the public server for share holders.
#pragma once

#include "admin/options.h"
#include "base/context.h"
#include "base/error.h"
#include "http/io_pool.h"
#include "http/message.h"

namespace zav::share {
class Repository;
}
namespace zav::edge {
class ShareSessionRegistry;
class TCPSessionRegistry;
}  // namespace zav::edge

namespace zav::admin {

struct ServiceTimeouts {
  std::chrono::milliseconds headerTimeout{10000};
  std::chrono::milliseconds shutdownGrace{5000};
};

// Extra routes of the admin server only (the web console), registered after the share routes.
using ExtraRoutes = std::function<void(class Router&)>;

// Serves until `ctx` ends (then gives ctx's error) or a server fails ("<name>: <error>").
http::Task<base::Error> Run(base::ContextPtr ctx, share::Repository* repo, ShareDisconnectFunc disconnect,
                            edge::ShareSessionRegistry* sessions, edge::TCPSessionRegistry* tcpSessions,
                            Options options, http::IoPool& pool, ExtraRoutes extraAdminRoutes = {},
                            ServiceTimeouts timeouts = {});

}  // namespace zav::admin
