#pragma once

#include <string>
#include <string_view>

namespace zav::base {

// Removes leading and trailing Unicode white space (ASCII blanks and controls \t\n\v\f\r, NEL,
// NBSP and the Zs/Zl/Zp spaces, so a full-width U+3000 typed on a Chinese keyboard counts too).
std::string_view trimSpace(std::string_view text);

std::string toLowerASCII(std::string_view text);

// Equal when ASCII letters are compared without regard to case.
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace zav::base
