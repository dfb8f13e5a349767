// The admin service's settings and the addresses derived from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::admin {

inline constexpr std::string_view DefaultPublicListen = "0.0.0.0:6511";

// What share clients are told about the edge listeners.
struct EdgeAccess {
  std::string Host;
  std::int64_t HTTP = 0;
  std::int64_t WS = 0;
  std::int64_t TCP = 0;
  std::int64_t GRPC = 0;
};

struct Options {
  std::string Listen;
  std::string PublicListen;
  std::string PublicURL;
  std::string EdgeHost;
  std::int64_t HTTP = 0;
  std::int64_t WS = 0;
  std::int64_t TCP = 0;
  std::int64_t GRPC = 0;

  void normalize();
  // The base of every URL handed to share clients: the public URL when there is one, else the
  // admin base URL.
  std::string ShareMintBaseURL() const;
  EdgeAccess edgeAccess() const { return EdgeAccess{EdgeHost, HTTP, WS, TCP, GRPC}; }
};

using ShareDisconnectFunc = std::function<void(const std::string& shareKey)>;

// The host clients connect to for the edge ports: the public URL's host, else 127.0.0.1.
std::string EdgeHostFromPublicURL(std::string_view publicURL);
bool IsLoopbackRemoteAddr(std::string_view remoteAddr);
base::Error validateListenHost(std::string_view listen, bool requireLoopback);

}  // namespace zav::admin
