#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runprompt/line_reader.h"

namespace zav::runprompt {

// The TLS choices of the four edge listeners. Note the upstream order: TCP before gRPC.
struct TLSOptions {
  bool EdgeHTTP = false;
  bool EdgeWS = false;
  bool EdgeGRPC = false;
  bool EdgeTCP = false;
  bool UpstreamHTTP = false;
  bool UpstreamWS = false;
  bool UpstreamTCP = false;
  bool UpstreamGRPC = false;
  bool UpstreamInsecure = false;

  bool operator==(const TLSOptions&) const = default;
};

inline constexpr std::string_view EdgeCertFile = "certs/localhost.crt";
inline constexpr std::string_view EdgeKeyFile = "certs/localhost.key";

// Both edge certificate files can be looked up from the working directory; contents unchecked.
bool HasEdgeCerts();

// Asks the edge questions (only when the certificates exist), the four upstream questions, and
// the insecure question when any upstream uses TLS. Read errors are returned unchanged.
base::Result<TLSOptions> ReadTLSOptions(LineReader& in, std::ostream& out);

// Asks until the answer is a yes or no word; an empty answer takes the default.
base::Result<bool> readYesNo(LineReader& in, std::ostream& out, std::string_view question,
                             bool def);

// Looks an environment variable up; unset and empty read the same.
using EnvLookup = std::function<std::string(const char* name)>;
std::string processEnv(const char* name);

// Non-empty environment variables override the console answers.
TLSOptions LoadTLSOptionsFromEnv(TLSOptions opts, const EnvLookup& env = processEnv);

// True exactly for 1, true, y, yes (any case, blanks around ignored).
bool envBool(std::string_view text);

// The one-line TLS summary.
void FormatTLSOptions(std::ostream& out, const TLSOptions& opts);

}  // namespace zav::runprompt
