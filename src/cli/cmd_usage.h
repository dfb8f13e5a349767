#pragma once

#include <string>
#include <string_view>

namespace zav::cli {

// The list of cmd subcommands, headed by the admin base URL the client talks to (shown as
// admin::BaseURL of `adminURL`). Every line ends with a line feed.
std::string CmdUsage(std::string_view adminURL);

}  // namespace zav::cli
