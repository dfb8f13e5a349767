#pragma once

#include "entry/run_proxy.h"

namespace zav::entry {

// Everything after the start-up dialogue: the store, the shared services, the admin service and
// the edge proxy until an interrupt or termination signal, then the stop in order. Ends the
// process.
[[noreturn]] void serve(const StartupPlan& plan);

}  // namespace zav::entry
