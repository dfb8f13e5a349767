#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "listeners/kind.h"
#include "listeners/tls.h"

namespace zav::listeners {

inline constexpr std::string_view ModeHTTP = "http";
inline constexpr std::string_view ModeTCP = "tcp";

// One edge listener. A plain value: each serving task keeps its own copy.
struct Listener {
  std::string Name;    // unique within a list; tags every log line of the listener
  std::string Mode;    // "http" or "tcp"
  std::string Listen;  // host:port; an empty host means all interfaces
  std::string UpstreamKind;
  std::optional<::zav::listeners::EdgeTLS> TLS;
  std::optional<::zav::listeners::UpstreamTLS> UpstreamTLS;

  bool operator==(const Listener&) const = default;
};

// The rule errors, kept as identities so callers can still recognise them under the
// "listeners[i]: " prefix.
extern const base::Error ErrNameRequired;
extern const base::Error ErrListenRequired;
extern const base::Error ErrInvalidMode;
extern const base::Error ErrTCPModeNeedsTCPKind;
extern const base::Error ErrHTTPModeRejectsTCPKind;
extern const base::Error ErrEmptyListenerList;

// The first rule the record breaks, or no error. Only names, kinds and modes are checked; a bad
// address or a missing certificate file shows when the listener starts.
base::Error Validate(const Listener& l);

// Validates every record and rejects repeated names; the error names the offending index.
base::Error ValidateList(const std::vector<Listener>& list);

// TLS towards clients only with both paths set; otherwise the listener serves cleartext.
bool EdgeTLSEnabled(const Listener& l);

// "https" when upstream TLS is enabled, else "http", for every kind.
std::string UpstreamScheme(const Listener& l);

// The kind as recorded; nothing is defaulted.
UpstreamKind Kind(const Listener& l);

}  // namespace zav::listeners
