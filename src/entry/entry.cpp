/*
 * Command-line entry point. dispatch reads the first word, answers help requests and unknown modes
 * on the error stream, and otherwise hands the remaining words to the run or cmd callback in
 * Modes. The help checks differ by mode: run treats -h or --help anywhere as a help request, while
 * cmd only looks at the words before its first non-option.
 */
#include "entry/entry.h"

#include <fmt/ostream.h>

#include <algorithm>

#include "admin/base_url.h"
#include "cli/cmd_usage.h"

namespace zav::entry {

void printUsage(std::ostream& err) {
  const std::string base = admin::BaseURL("");
  fmt::print(err,
             "用法:\n"
             "  run                              启动并交互输入 HTTP/WS/TCP/gRPC 转发端口\n"
             "  cmd [-admin <url>] help          查看全部 cmd 子命令\n"
             "\n"
             "管理端默认: {}\n",
             base);
  err.flush();
  err << cli::CmdUsage(base) << "\n";
  err.flush();
}

bool wantsHelp(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& w) { return w == "-h" || w == "--help"; });
}

bool cmdWantsTopLevelHelp(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Unlike run, cmd also accepts the bare word "help" as a help request.
    if (w == "-h" || w == "help" || w == "--help") return true;
    if (w == "-admin" || w == "--admin") {
      // Example: for "-admin help list", "help" is skipped as the -admin value and the scan stops
      // at "list", so this is not a help request.
      ++i;  // its value, whatever it says
      continue;
    }
    // An empty word or the first non-option word ends the scan, so "share help" goes to the cmd
    // mode rather than top-level help.
    if (w.empty() || w[0] != '-') return false;
  }
  return false;
}

int dispatch(const std::vector<std::string>& words, std::ostream& err, const Modes& modes) {
  if (words.empty()) {
    err << "缺少子命令，使用 -h 或 --help 查看帮助\n";
    err.flush();
    return 1;
  }
  const std::string& mode = words.front();
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (mode == "-h" || mode == "--help") {
    printUsage(err);
    return 0;
  }
  if (mode == "cmd") {
    if (cmdWantsTopLevelHelp(rest)) {
      printUsage(err);
      return 0;
    }
    return modes.cmd(rest);
  }
  if (mode == "run") {
    if (wantsHelp(rest)) {
      printUsage(err);
      return 0;
    }
    // run returns nothing, so a run that comes back here exits with status 0.
    modes.run(rest);
    return 0;
  }
  fmt::print(err, "未知子命令: {}\n", mode);
  err.flush();
  return 1;
}

}  // namespace zav::entry
