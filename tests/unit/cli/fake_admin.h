// A one-thread HTTP server on a free loopback port that answers every request with the reply set
// for it and records what it received, so the client's requests can be checked byte for byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zav::testing {

class FakeAdmin {
 public:
  // The default values are what a request gets when no reply was queued for it.
  struct Reply {
    std::string statusLine = "200 OK";
    std::string body;
  };

  // Binds loopback port zero so the kernel picks a free port, then reads it back. The serving
  // thread starts only after port_ is set.
  FakeAdmin() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down and closing the listening socket makes the blocked accept fail, which ends serve
  // so that join can return.
  ~FakeAdmin() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void reply(std::string statusLine, std::string body) {
    std::lock_guard lock(mu_);
    replies_.push_back({std::move(statusLine), std::move(body)});
  }
  // Request heads (request line and fields) and bodies, in arrival order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Serves one connection at a time. It reads until the head and Content-Length bytes of body
  // arrive or the peer stops, records the raw text, and answers with the oldest queued reply and
  // Connection: close.
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      std::size_t headEnd = std::string::npos;
      std::size_t want = 0;
      for (;;) {
        // The head end is searched for only until it is found. After that, headEnd points just
        // past the blank line.
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
          headEnd += 4;
          // The field name is matched case-sensitively and only inside the head. Without the
          // field, the body length stays zero.
          auto cl = in.find("Content-Length: ");
          if (cl != std::string::npos && cl < headEnd) want = std::stoul(in.substr(cl + 16));
        }
        if (headEnd != std::string::npos && in.size() >= headEnd + want) break;
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      Reply r;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(in);
        if (!replies_.empty()) {
          // Replies are taken oldest first. An empty queue leaves the default 200 OK with an empty
          // body.
          r = replies_.front();
          replies_.erase(replies_.begin());
        }
      }
      const std::string out = "HTTP/1.1 " + r.statusLine + "\r\nContent-Length: " + std::to_string(r.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + r.body;
      (void)::write(c, out.data(), out.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Reply> replies_;
  std::vector<std::string> requests_;
};

}  // namespace zav::testing
