// HTTP/2 on one connection, driven by nghttp2: every stream is served by the handler in a task of
// its own, with streamed bodies, trailers and flow control in both directions.
#pragma once

#include <memory>
#include <string>

#include "http/message.h"

namespace zav::http {

// An HTTP/1.1 request that asked for "Upgrade: h2c"; it becomes stream 1.
struct H2Upgrade {
  Request request;
  std::string body;
};

// Serves the connection until the peer or the stream ends it. `preread` holds bytes already read
// from the stream (the client preface, or what followed an upgrade request).
Task<void> serveH2(std::shared_ptr<Stream> stream, std::string preread, const Handler& handler,
                   ConnectionPtr conn, bool tls, H2Upgrade* upgrade);

}  // namespace zav::http
