#pragma once

#include <cstdint>
#include <string>

namespace zav::cli {

// The mint answer: the token and how to reach the edge with it.
struct MintContent {
  std::string Token;
  std::string IP;
  std::int64_t HTTP = 0;
  std::int64_t GRPC = 0;
  std::int64_t WS = 0;
  std::int64_t TCP = 0;
  std::string TCPSetup;
  std::string Ping;
  std::string TCPUpstream;
  std::int64_t IsOwner = 0;
  std::string Reset;
};

}  // namespace zav::cli
