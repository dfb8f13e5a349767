#include <iostream>
#include <string>
#include <vector>

#include "cli/run_cmd.h"
#include "entry/entry.h"
#include "entry/run_proxy.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  zav::entry::Modes modes;
  modes.run = zav::entry::runProxy;
  modes.cmd = [](const std::vector<std::string>& cmdWords) {
    // The "open" and "qrcode" commands are plugged in here.
    zav::cli::CmdBranches branches;
    return zav::cli::runCmd(cmdWords, std::cerr, branches);
  };
  return zav::entry::dispatch(words, std::cerr, modes);
}
