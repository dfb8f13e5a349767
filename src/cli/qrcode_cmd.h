// The words after "cmd qrcode": one subcommand with its arguments.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace zav::cli {

// The interactive commands; an absent one makes its subcommand unavailable.
struct QRCodeActions {
  std::function<base::Error()> create;
  std::function<base::Error()> update;
  std::function<base::Error()> remove;
};

// Results go to `out`; option complaints of "qrcode png" to `err`. Missing arguments fail with
// the subcommand's usage line before anything is sent.
base::Error RunQRCodeSubcommand(const std::string& base, const std::vector<std::string>& words,
                                const QRCodeActions& actions, std::ostream& out, std::ostream& err);

}  // namespace zav::cli
