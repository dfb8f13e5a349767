#pragma once

#include <string>
#include <string_view>

namespace zav::base {

// Keeps ASCII letters, digits and - _ . ~ $ & + : = @; every other byte becomes %XX (upper case).
std::string escapePathSegment(std::string_view text);
// Keeps ASCII letters, digits and - _ . ~; a space becomes "+"; every other byte becomes %XX.
std::string escapeQueryComponent(std::string_view text);

}  // namespace zav::base
