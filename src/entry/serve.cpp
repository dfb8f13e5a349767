/*
 * Runs the proxy after start-up. It opens the store, then builds the share repository, traffic
 * buffer and session registries that the admin service and the edge proxy share. Both are spawned
 * on an I/O pool, and this thread blocks on the edge proxy's result. SIGINT or SIGTERM is watched
 * on a separate io_context and thread and cancels the shared context. After edge::Run returns, the
 * parts stop in a fixed order and the process exits through _Exit, which runs no destructors.
 */
#include "entry/serve.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "admin/options.h"
#include "admin/server.h"
#include "admin/web_routes.h"
#include "base/log.h"
#include "edge/runner.h"
#include "edge/share_sessions.h"
#include "edge/tcp_sessions.h"
#include "http/io_pool.h"
#include "share/repository.h"
#include "share/traffic_buffer.h"
#include "store/store.h"

namespace zav::entry {

namespace asio = boost::asio;

void serve(const StartupPlan& plan) {
  auto opened = store::Store::Open();
  // fatalf ends the process, so `opened.value` is only used after a successful open.
  if (opened.err) base::log::fatalf("{}: {}", store::kName, opened.err.message());
  std::unique_ptr<store::Store> db = std::move(opened.value);

  share::Repository repo(db->DB());
  share::TrafficBuffer traffic(&repo);
  edge::ShareSessionRegistry sessions;
  edge::TCPSessionRegistry tcpSessions;
  edge::LiveMeters liveMeters;
  // When the traffic buffer reports a share as unusable, that share's live sessions are
  // disconnected.
  traffic.SetOnShareUnusable([&sessions](const std::string& key) { sessions.DisconnectShare(key); });
  traffic.Start();

  http::IoPool pool;
  auto ctx = base::Context::background();
  asio::io_context signalContext;
  asio::signal_set signals(signalContext, SIGINT, SIGTERM);
  // A cancelled wait during shutdown reports an error code and leaves the context alone.
  signals.async_wait([ctx](const boost::system::error_code& ec, int) {
    if (!ec) ctx->cancel();
  });
  // Signals get their own io_context and thread, so watching for them does not depend on the
  // pool's threads.
  std::thread signalThread([&signalContext] { signalContext.run(); });

  admin::Options options;
  options.Listen = plan.config.AdminListen;
  options.PublicURL = plan.publicURL;
  options.EdgeHost = admin::EdgeHostFromPublicURL(plan.publicURL);
  options.HTTP = plan.ports.HTTP;
  options.WS = plan.ports.WS;
  options.TCP = plan.ports.TCP;
  options.GRPC = plan.ports.GRPC;
  admin::ShareDisconnectFunc disconnect = [&sessions](const std::string& key) { sessions.DisconnectShare(key); };
  asio::co_spawn(pool.next(), admin::Run(ctx, &repo, disconnect, &sessions, &tcpSessions, options, pool,
                                         admin::registerWebRoutes),
                 [](std::exception_ptr, base::Error err) {
                   // Admin failures are only logged; a cancelled end is expected at shutdown and
                   // stays silent.
                   if (err && !base::isError(err, base::ErrCanceled)) base::log::printf("admin: {}", err.message());
                 });

  edge::EdgeServices services{&repo, &traffic, &sessions, {}, &liveMeters};
  auto edgeRun = asio::co_spawn(pool.next(), edge::Run(ctx, plan.listeners, services, &tcpSessions, pool),
                                asio::use_future);
  // Blocks this thread until edge::Run completes.
  base::Error err = edgeRun.get();
  if (err && !base::isError(err, base::ErrCanceled)) base::log::fatalf("run: {}", err.message());

  // Stop: the signal watch first (a further interrupt ends the process at once), then every
  // counted byte into the store, then the store.
  signals.cancel();
  signalContext.stop();
  signalThread.join();
  // clear removes SIGINT and SIGTERM from the set, so a further signal gets its default handling.
  signals.clear();
  pool.stop();
  liveMeters.syncAll();
  traffic.Stop();
  db->Close();
  // _Exit skips the usual stdio flush and exit handlers, hence the explicit flush of every output
  // stream first.
  std::fflush(nullptr);
  // Connections still open and the admin servers' own shutdown end with the process.
  std::_Exit(0);
}

}  // namespace zav::entry
