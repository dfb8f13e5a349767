// Opening the web console: only a plain-http page on this machine is allowed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::cli {

// The URL to open for an admin address, ending in "/", or why it is refused.
base::Result<std::string> ValidateOpenWebURL(std::string_view text);

// Validates and opens the URL in the browser; gives the URL opened. The admin server itself is
// not contacted.
base::Result<std::string> OpenWebUI(std::string_view text);

}  // namespace zav::cli
