/*
 * Entry point that hands the arguments, without the program name, to the dispatcher with two
 * modes: running the proxy, or a command mode whose open and qrcode branches are wired here. The
 * qrcode actions read answers from standard input and print to standard output. The process exit
 * status is whatever dispatch returns.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/open_web.h"
#include "cli/qrcode_cmd.h"
#include "cli/run_cmd.h"
#include "cli/share_actions.h"
#include "entry/entry.h"
#include "entry/run_proxy.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  zav::entry::Modes modes;
  modes.run = zav::entry::runProxy;
  modes.cmd = [](const std::vector<std::string>& cmdWords) {
    zav::cli::CmdBranches branches;
    branches.open = [](const std::string& admin) -> zav::base::Error {
      auto url = zav::cli::OpenWebUI(admin);
      if (url.err) return url.err;
      std::cout << "已在浏览器打开: " << url.value << "\n" << std::flush;
      return {};
    };
    branches.qrcode = [](const std::string& admin, const std::vector<std::string>& qrWords) {
      zav::cli::QRCodeActions actions;
      // The actions capture admin by reference, so they must not be kept after RunQRCodeSubcommand
      // returns.
      actions.create = [&admin] { return zav::cli::runQRCodeCreate(admin, std::cin, std::cout); };
      actions.update = [&admin] { return zav::cli::runQRCodeUpdate(admin, std::cin, std::cout); };
      actions.remove = [&admin] { return zav::cli::runQRCodeDelete(admin, std::cin, std::cout); };
      return zav::cli::RunQRCodeSubcommand(admin, qrWords, actions, std::cout, std::cerr);
    };
    return zav::cli::runCmd(cmdWords, std::cerr, branches);
  };
  return zav::entry::dispatch(words, std::cerr, modes);
}
