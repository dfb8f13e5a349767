#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zav::entry {

// The two modes, each given the words after its mode word.
struct Modes {
  std::function<void(const std::vector<std::string>&)> run;
  // Gives the exit status.
  std::function<int(const std::vector<std::string>&)> cmd;
};

// Chooses the mode from the first word (after the program name) and gives the exit status.
// Help requests and mode errors are answered on `err`.
int dispatch(const std::vector<std::string>& words, std::ostream& err, const Modes& modes);

// The top-level usage text followed by the cmd usage text.
void printUsage(std::ostream& err);

// For run: any word, anywhere, that is exactly -h or --help.
bool wantsHelp(const std::vector<std::string>& words);

// For cmd: a help word right after the leading options. -admin takes its value with it; other
// options are taken to have none.
bool cmdWantsTopLevelHelp(const std::vector<std::string>& words);

}  // namespace zav::entry
