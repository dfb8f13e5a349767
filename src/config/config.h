#pragma once

#include <string>

namespace zav::config {

inline constexpr int AdminPort = 6510;

// The run configuration. Fixed: nothing is read from files or the environment.
struct Config {
  std::string AdminListen;
};

Config Load();

}  // namespace zav::config
