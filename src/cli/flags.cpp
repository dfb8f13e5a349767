/*
 * A small option parser. String registers a named text option with its default, and parse walks
 * the leading words, filling those options and leaving the rest in args_. fail and usage write
 * complaints and help text to the stream given at construction.
 */
#include "cli/flags.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/quote.h"

namespace zav::cli {

const base::Error ErrHelp = base::Error::make("flag: help requested");

const std::string* FlagSet::String(const std::string& name, std::string def, std::string usage) {
  Flag& f = flags_[name];
  f.usage = std::move(usage);
  // value starts as the default, so the pointer gives def when parse never sets it. Registering a
  // name twice reuses the same map entry, and the earlier pointer sees the new default.
  f.value = def;
  f.def = std::move(def);
  return &f.value;
}

void FlagSet::printDefaults() const {
  for (const auto& [name, f] : flags_) {
    fmt::print(out_, "  -{} string\n    \t{}", name, f.usage);
    if (!f.def.empty()) fmt::print(out_, " (default {})", base::quote(f.def));
    out_ << "\n";
  }
}

void FlagSet::usage() const {
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    out_ << "Usage:\n";
  } else {
    fmt::print(out_, "Usage of {}:\n", name_);
  }
  printDefaults();
}

base::Error FlagSet::fail(std::string message) {
  out_ << message << "\n";
  usage();
  out_.flush();
  return base::Error::make(std::move(message));
}

base::Error FlagSet::parse(std::vector<std::string> words) {
  args_ = std::move(words);
  std::size_t next = 0;
  auto done = [&](base::Error err) {
    // On every exit the consumed words are erased, so args() holds only the words after the
    // options, or the unread rest after an error.
    args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(next));
    return err;
  };
  while (next < args_.size()) {
    const std::string word = args_[next];
    // A word shorter than two characters, such as "-" alone, or one not starting with '-' ends the
    // options and stays in args().
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = word[1] == '-' ? 2 : 1;
    if (word == "--") {
      ++next;
      break;
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return done(fail("bad flag syntax: " + word));
    }
    ++next;
    std::string value;
    bool hasValue = false;
    // The search starts at 1 because a leading '=' was already rejected; "-o=x=y" gives name "o"
    // and value "x=y".
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        usage();
        out_.flush();
        return done(ErrHelp);
      }
      return done(fail("flag provided but not defined: -" + name));
    }
    // A text option takes the next word whatever it looks like.
    if (!hasValue && next < args_.size()) {
      value = args_[next++];
      hasValue = true;
    }
    if (!hasValue) return done(fail("flag needs an argument: -" + name));
    it->second.value = std::move(value);
  }
  return done({});
}

}  // namespace zav::cli
