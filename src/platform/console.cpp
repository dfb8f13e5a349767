#include "platform/console.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace zav::platform {

void PrepareOutput() {}

base::Error openURL(const std::string& url) {
  // The opener may be replaced (tests, unusual desktops) through ZAV_OPEN_COMMAND.
  const char* custom = std::getenv("ZAV_OPEN_COMMAND");
  std::string program = custom != nullptr && *custom != '\0' ? custom : "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    return base::Error::wrap(std::string("打开浏览器失败: exec: \"") + program + "\": " + std::strerror(rc),
                             base::Error::make(std::strerror(rc)));
  }
  // Not waited for: the opener outlives us as an orphan and is reaped by init.
  return {};
}

}  // namespace zav::platform
