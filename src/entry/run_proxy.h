#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "listeners/listener.h"
#include "runprompt/line_reader.h"
#include "runprompt/ports.h"
#include "runprompt/tls_config.h"

namespace zav::entry {

inline constexpr int DefaultPublicPort = 6511;
inline constexpr std::string_view PublicListen = "0.0.0.0:6511";

// What the operator decided at start-up.
struct StartupPlan {
  config::Config config;
  runprompt::EdgePorts ports;
  runprompt::TLSOptions tls;
  std::vector<listeners::Listener> listeners;
  std::string publicURL;  // empty: no public server
};

// The console part of run: the questions, the summaries and the listener check. A failure's
// message is the whole fatal line ("run: ..." or "listener: ...").
base::Result<StartupPlan> startupDialogue(runprompt::LineReader& in, std::ostream& out,
                                          const runprompt::EnvLookup& env);

// The run mode. The words after "run" are ignored. Fatal start-up failures end the process.
void runProxy(const std::vector<std::string>& words);

}  // namespace zav::entry
