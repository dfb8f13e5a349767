/*
 * Runs the cmd mode: it prepares the console, parses the global -admin option, then hands the
 * first remaining word to the matching branch and turns help, unknown words and branch failures
 * into exit statuses.
 */
#include "cli/run_cmd.h"

#include <fmt/ostream.h>

#include "admin/base_url.h"
#include "base/log.h"
#include "cli/cmd_usage.h"
#include "cli/flags.h"
#include "platform/console.h"

namespace zav::cli {

int runCmd(const std::vector<std::string>& words, std::ostream& err, const CmdBranches& branches) {
  platform::PrepareOutput();

  const std::string defaultBase = admin::BaseURL("");
  FlagSet flags("cmd", err);
  const std::string* adminURL = flags.String("admin", defaultBase, "管理 HTTP 根地址");
  // Help and complaints about options show the default address, whatever -admin said so far.
  flags.setUsage([&] { err << CmdUsage(defaultBase) << "\n"; });
  // FlagSet's help request counts as success (0); any other option error gives status 2.
  if (auto perr = flags.parse(words)) return perr.is(ErrHelp) ? 0 : 2;

  // Unlike the option usage above, this one shows the -admin value actually given.
  auto printUsage = [&] {
    err << CmdUsage(*adminURL) << "\n";
    err.flush();
  };
  const auto& rest = flags.args();
  if (rest.empty()) {
    printUsage();
    return 1;
  }

  const std::string& word = rest.front();
  base::Error failure;
  if (word == "help" || word == "-h" || word == "--help") {
    printUsage();
    return 0;
  } else if (word == "open" && branches.open) {
    failure = branches.open(*adminURL);
  } else if (word == "qrcode" && branches.qrcode) {
    failure = branches.qrcode(*adminURL, std::vector<std::string>(rest.begin() + 1, rest.end()));
  } else {
    fmt::print(err, "未知 cmd 子指令: {}\n\n", word);
    printUsage();
    return 1;
  }
  if (failure) {
    base::log::printf("cmd: {}", failure);
    return 1;
  }
  return 0;
}

}  // namespace zav::cli
