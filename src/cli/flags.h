// Option parsing for the command-line client. The rules are fixed by the client's interface:
// one or two leading dashes, the value as the next word or after "=", parsing stops at the first
// non-option word or after "--", and -h/-help/--help ask for help unless defined.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace zav::cli {

// Returned by FlagSet::parse for -h, -help and --help.
extern const base::Error ErrHelp;

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), out_(output) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // A text option; the pointer stays valid for the life of the set.
  const std::string* String(const std::string& name, std::string def, std::string usage);

  // Replaces the default "Usage of <name>:" text printed on errors and help requests.
  void setUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Consumes leading options. On a malformed option the complaint line and the usage text are
  // written to the output and the complaint is returned; a help request prints the usage and
  // returns ErrHelp.
  base::Error parse(std::vector<std::string> words);

  // The words left after the options.
  const std::vector<std::string>& args() const { return args_; }

  // "  -name string\n    \tusage (default "x")\n" per option, by name.
  void printDefaults() const;

 private:
  struct Flag {
    std::string usage;
    std::string def;
    std::string value;
  };
  base::Error fail(std::string message);
  void usage() const;

  std::string name_;
  std::ostream& out_;
  std::map<std::string, Flag> flags_;
  std::function<void()> usage_;
  std::vector<std::string> args_;
};

}  // namespace zav::cli
