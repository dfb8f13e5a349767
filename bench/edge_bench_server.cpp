// Runs one HTTP edge listener over a throw-away store with one unlimited share, for the benchmark
// scripts: prints "token <token>" once it listens, serves until killed.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "edge/http_edge.h"
#include "share/repository.h"
#include "share/traffic_buffer.h"
#include "store/store.h"

using namespace zav;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: edge_bench_server <listen> <kind http|grpc> <data dir>\n";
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
  listeners::Listener l{"bench", "http", argv[1], argv[2], std::nullopt, std::nullopt};
  edge::EdgeServices services{&repo, &traffic, &sessions, {}};
  edge::HttpEdgeOptions opts;
  opts.onListening = [&](const boost::asio::ip::tcp::endpoint&) { std::cout << "token " << token.value << std::endl; };
  boost::asio::co_spawn(pool.at(0), edge::runHTTP(ctx, l, services, pool, opts),
                        [](std::exception_ptr, base::Error err) {
                          if (err) std::cerr << err.message() << "\n";
                        });
  boost::asio::io_context signals;
  boost::asio::signal_set set(signals, SIGINT, SIGTERM);
  set.async_wait([&](auto, int) { ctx->cancel(); });
  signals.run();
  traffic.Stop();
  return 0;
}
