/*
 * Start-up of the run mode. startupDialogue loads the configuration, then asks in turn for the
 * edge ports, the TLS options and the public host, printing a summary along the way, and finally
 * checks the listeners built from the answers. The first failed step returns its wrapped error,
 * and no later question is asked. runProxy feeds the dialogue the console and the process
 * environment and hands a successful plan to serve.
 */
#include "entry/run_proxy.h"

#include <fmt/ostream.h>

#include <iostream>

#include "base/log.h"
#include "entry/serve.h"
#include "runprompt/activate.h"

namespace zav::entry {

base::Result<StartupPlan> startupDialogue(runprompt::LineReader& in, std::ostream& out,
                                          const runprompt::EnvLookup& env) {
  StartupPlan plan;
  plan.config = config::Load();

  out << "请依次输入本机转发端口（客户端连这些端口）：\n";
  auto ports = runprompt::ReadEdgePorts(in, out);
  if (!ports) return base::wrapf(ports.err, "run: {}");
  plan.ports = ports.value;

  auto tls = runprompt::ReadTLSOptions(in, out);
  if (!tls) return base::wrapf(tls.err, "run: {}");
  // The prompt answers are combined with environment values before any listener is built from
  // them.
  plan.tls = runprompt::LoadTLSOptionsFromEnv(tls.value, env);

  // The listeners depend on both the ports and the final TLS options, so they are built only after
  // both are read.
  plan.listeners = runprompt::BuildListeners(plan.ports, plan.tls);
  fmt::print(out, "将监听 HTTP=:{} WS=:{} TCP=:{} gRPC=:{}\n", plan.ports.HTTP, plan.ports.WS,
             plan.ports.TCP, plan.ports.GRPC);
  runprompt::FormatTLSOptions(out, plan.tls);
  out << "\n";

  auto publicURL = runprompt::ReadActivatePublicHost(in, out, DefaultPublicPort);
  if (!publicURL) return base::wrapf(publicURL.err, "run: {}");
  plan.publicURL = publicURL.value;
  if (!plan.publicURL.empty()) {
    fmt::print(out, "外网 Share: {}（监听 {}）\n\n", plan.publicURL, PublicListen);
  } else {
    out << "未启用外网 Share\n\n";
  }
  out.flush();

  // Validation comes last, after every summary has been printed, so the operator has seen the
  // settings that were rejected.
  if (auto err = listeners::ValidateList(plan.listeners)) return base::wrapf(err, "listener: {}");
  return plan;
}

void runProxy(const std::vector<std::string>& /*words*/) {
  runprompt::LineReader in(std::cin);
  auto plan = startupDialogue(in, std::cout, runprompt::processEnv);
  // A fatal line ends the process at once; the dialogue must be on screen before it.
  std::cout.flush();
  if (!plan) base::log::fatal(plan.err.message());
  serve(plan.value);
}

}  // namespace zav::entry
