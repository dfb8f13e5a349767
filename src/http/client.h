// The client side: one request to an upstream and its streamed answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/message.h"

namespace zav::http {

struct ClientRequest {
  std::string method;
  std::string scheme;     // "http" or "https"
  std::string authority;  // host:port of the upstream ("[v6]:port")
  std::string target;     // path and query, "/" at least
  Headers headers;        // end-to-end fields only; Host comes from `host` below
  std::string host;       // the Host / :authority the upstream sees
  Body* body = nullptr;   // null: no body
  std::int64_t contentLength = 0;  // -1: unknown length (streamed)
  // Set for an upgrade (WebSocket): the exchange goes over HTTP/1.1 and a 101 hands over the
  // connection in ClientResponse::upgraded.
  bool upgrade = false;
  // Where the exchange runs: the upstream connection is taken from this executor's pool.
  asio::any_io_executor executor;
  std::string clientAddress;  // the remote address of the client this request is made for (logs)
};

struct ClientResponse {
  int status = 0;
  int protoMajor = 1;
  Headers headers;
  std::unique_ptr<Body> body;  // trailers come with its end
  std::int64_t contentLength = -1;
  std::shared_ptr<Stream> upgraded;  // after a 101 to an upgrade request
  std::string upgradedBuffered;      // bytes the client had read beyond the 101 head
};

class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // Sends the request and reads the response head; the body streams from the result. An error
  // comes back when nothing usable was received.
  virtual Task<std::pair<base::Error, ClientResponse>> roundTrip(ClientRequest& req) = 0;
};

}  // namespace zav::http
