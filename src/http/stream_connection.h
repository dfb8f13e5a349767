#pragma once

#include <boost/asio/post.hpp>

#include <memory>

#include "http/message.h"

namespace zav::http {

// A Connection handle over a stream: `close` may come from any thread and runs on the stream's
// executor.
class StreamConnection final : public Connection {
 public:
  explicit StreamConnection(std::shared_ptr<Stream> stream)
      : stream_(stream), executor_(stream->executor()), remote_(stream->remoteAddress()) {}
  void close() override {
    asio::post(executor_, [weak = stream_] {
      if (auto s = weak.lock()) s->close();
    });
  }
  std::string remoteAddress() const override { return remote_; }

 private:
  std::weak_ptr<Stream> stream_;
  asio::any_io_executor executor_;
  std::string remote_;
};

}  // namespace zav::http
