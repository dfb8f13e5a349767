#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "listeners/listener.h"
#include "runprompt/line_reader.h"
#include "runprompt/tls_config.h"

namespace zav::runprompt {

struct EdgePorts {
  int HTTP = 0;
  int WS = 0;
  int TCP = 0;
  int GRPC = 0;

  bool operator==(const EdgePorts&) const = default;
};

// Asks the four edge ports in the order HTTP, WS, TCP, gRPC; stops at the first read error.
base::Result<EdgePorts> ReadEdgePorts(LineReader& in, std::ostream& out);

// Asks until the answer is a port in 1..65535; an empty answer takes the default.
base::Result<int> readPort(LineReader& in, std::ostream& out, std::string_view label, int def);

// The four edge listeners, always in the same order and with the same names. Edge TLS is only
// attached while the certificate files exist.
std::vector<listeners::Listener> BuildListeners(const EdgePorts& ports, const TLSOptions& opts);

}  // namespace zav::runprompt
