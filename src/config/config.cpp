#include "config/config.h"

#include <fmt/format.h>

namespace zav::config {

Config Load() { return Config{fmt::format("127.0.0.1:{}", AdminPort)}; }

}  // namespace zav::config
