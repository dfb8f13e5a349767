#pragma once

#include <string>

namespace zav::listeners {

// Certificate and key towards the clients; relative paths are taken from the working directory.
struct EdgeTLS {
  std::string CertFile;
  std::string KeyFile;

  bool operator==(const EdgeTLS&) const = default;
};

// TLS towards the upstream.
struct UpstreamTLS {
  bool Enabled = false;
  // Accept any upstream certificate: no chain and no host-name check.
  bool InsecureSkipVerify = false;

  bool operator==(const UpstreamTLS&) const = default;
};

}  // namespace zav::listeners
