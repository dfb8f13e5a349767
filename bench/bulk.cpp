// TCP bulk-throughput tool for the benchmark scripts.
//   zav_bench_bulk sink <port>                       discards what every connection sends
//   zav_bench_bulk send <host> <port> <seconds> [n]   n connections send as fast as they can;
//                                                     prints the total MiB/s
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int sink(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    std::perror("sink");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c] {
      std::vector<char> buf(1 << 18);
      while (read(c, buf.data(), buf.size()) > 0) {
      }
      close(c);
    }).detach();
  }
}

int send(const char* host, int port, double seconds, int conns) {
  std::atomic<long long> total{0};
  std::vector<std::thread> threads;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; i < conns; ++i) {
    threads.emplace_back([&] {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, host, &addr.sin_addr);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return;
      }
      std::vector<char> buf(1 << 16, 'b');
      long long sent = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = write(fd, buf.data(), buf.size());
        if (n <= 0) break;
        sent += n;
      }
      close(fd);
      total += sent;
    });
  }
  for (auto& t : threads) t.join();
  std::printf("%.1f\n", static_cast<double>(total.load()) / (1024.0 * 1024.0) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "sink") return sink(std::atoi(argv[2]));
  if (argc >= 5 && std::string(argv[1]) == "send") {
    return send(argv[2], std::atoi(argv[3]), std::atof(argv[4]), argc > 5 ? std::atoi(argv[5]) : 1);
  }
  std::fprintf(stderr, "usage: zav_bench_bulk sink <port> | send <host> <port> <seconds> [connections]\n");
  return 2;
}
