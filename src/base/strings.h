#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace zav::base {

// A string-keyed hash map that can be searched with a string_view, without building a string.
struct StringHash : std::hash<std::string_view> {
  using is_transparent = void;
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Removes leading and trailing Unicode white space (ASCII blanks and controls \t\n\v\f\r, NEL,
// NBSP and the Zs/Zl/Zp spaces, so a full-width U+3000 typed on a Chinese keyboard counts too).
std::string_view trimSpace(std::string_view text);

std::string toLowerASCII(std::string_view text);

// The text with its first letter in lower case: system error texts in the style of our messages
// ("address already in use").
std::string lowerFirst(std::string text);

// Equal when ASCII letters are compared without regard to case. Inline: header lookups call it
// for every field, and most calls end at the length check.
inline bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
  }
  return true;
}

}  // namespace zav::base
