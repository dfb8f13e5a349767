#pragma once

#include <string>
#include <string_view>

namespace zav::base {

// Double-quoted, escaped form of a text, as a Go program's "%q" verb prints it: printable runes
// stay, the usual backslash escapes, \xNN for bytes that are not UTF-8, \uNNNN / \UNNNNNNNN for
// other runes that are not printable.
std::string quote(std::string_view text);

}  // namespace zav::base
