// Runs one edge listener over a throw-away store with one unlimited share, for the benchmark
// scripts: prints "token <token>" once it listens, serves until killed. For a "tcp" listener the
// share's TCP session for 127.0.0.1 is registered with the given upstream.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "edge/http_edge.h"
#include "edge/tcp_edge.h"
#include "share/repository.h"
#include "share/traffic_buffer.h"
#include "store/store.h"

using namespace zav;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: edge_bench_server <listen> <kind http|grpc|tcp> <data dir> [tcp upstream host:port]\n";
    return 2;
  }
  auto opened = store::Store::Open(argv[3]);
  if (opened.err) {
    std::cerr << opened.err.message() << "\n";
    return 1;
  }
  share::Repository repo(opened.value->DB());
  share::TrafficBuffer traffic(&repo);
  traffic.Start();
  edge::ShareSessionRegistry sessions;
  std::string key = "bench-" + std::to_string(::getpid());
  auto created = repo.Create(key, 0, 0, std::nullopt, "active", "bench");
  auto token = repo.MintToken(key, created.value.TokenKey, "bench");
  if (token.err) {
    std::cerr << token.err.message() << "\n";
    return 1;
  }

  http::IoPool pool;
  auto ctx = base::Context::background();
  const std::string kind = argv[2];
  listeners::Listener l{"bench", kind == "tcp" ? "tcp" : "http", argv[1], kind, std::nullopt, std::nullopt};
  edge::EdgeServices services{&repo, &traffic, &sessions, {}, nullptr};
  edge::TCPSessionRegistry tcpSessions;
  auto announce = [&](const boost::asio::ip::tcp::endpoint&) { std::cout << "token " << token.value << std::endl; };
  auto report = [](std::exception_ptr, base::Error err) {
    if (err) std::cerr << err.message() << "\n";
  };
  if (kind == "tcp") {
    if (argc < 5 || tcpSessions.CreatePending("127.0.0.1", key, token.value, argv[4]).err) {
      std::cerr << "a tcp listener needs the upstream host:port\n";
      return 2;
    }
    edge::TcpEdgeOptions opts;
    opts.onListening = announce;
    boost::asio::co_spawn(pool.at(0), edge::runTCP(ctx, l, services, &tcpSessions, pool, opts), report);
  } else {
    edge::HttpEdgeOptions opts;
    opts.onListening = announce;
    boost::asio::co_spawn(pool.at(0), edge::runHTTP(ctx, l, services, pool, opts), report);
  }
  boost::asio::io_context signals;
  boost::asio::signal_set set(signals, SIGINT, SIGTERM);
  set.async_wait([&](auto, int) { ctx->cancel(); });
  signals.run();
  traffic.Stop();
  return 0;
}
