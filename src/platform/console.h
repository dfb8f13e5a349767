#pragma once

#include <string>

#include "base/error.h"

namespace zav::platform {

// Makes the console take and show UTF-8 before Chinese text, tables and QR codes are printed.
// Terminals here already speak UTF-8, so this does nothing on Linux.
void PrepareOutput();

// Hands the URL to the desktop's opener (xdg-open) without a shell and without waiting for it.
// A failure to start the opener is "打开浏览器失败: <cause>".
base::Error openURL(const std::string& url);

}  // namespace zav::platform
