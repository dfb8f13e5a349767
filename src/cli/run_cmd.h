#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace zav::cli {

// The commands behind the words "open" and "qrcode". Each gets the raw -admin value; a returned
// error ends cmd with the log line "cmd: <error>" and status 1. A branch left empty is answered
// like an unknown word.
struct CmdBranches {
  std::function<base::Error(const std::string& admin)> open;
  std::function<base::Error(const std::string& admin, const std::vector<std::string>& words)>
      qrcode;
};

// Runs the cmd mode on the words after "cmd" and gives the process exit status: 0 on success
// and for help, 1 for a missing or unknown word and for failed commands, 2 for a malformed
// option. Usage texts and complaints go to `err`.
int runCmd(const std::vector<std::string>& words, std::ostream& err, const CmdBranches& branches);

}  // namespace zav::cli
