/*
 * Trims Unicode white space from both ends of a text and makes small ASCII case changes. trimSpace
 * decodes UTF-8 itself, one rune at each end at a time. It stops at the first rune that is not
 * white space or not valid UTF-8, and returns a view into the caller's text.
 */
#include "base/strings.h"

#include <cstdint>

namespace zav::base {
namespace {

bool isSpaceRune(std::uint32_t r) {
  if (r == ' ' || (r >= '\t' && r <= '\r')) return true;
  static constexpr std::uint32_t kOthers[] = {0x85,   0xA0,   0x1680, 0x2028,
                                              0x2029, 0x202F, 0x205F, 0x3000};
  for (std::uint32_t o : kOthers) {
    if (r == o) return true;
  }
  return r >= 0x2000 && r <= 0x200A;
}

// Decodes the rune starting at s[i]; returns its length, or 0 when the bytes are not UTF-8.
std::size_t decodeRune(std::string_view s, std::size_t i, std::uint32_t& r) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  if (c < 0x80) {
    r = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    r = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    r = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    r = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, C0 80 decodes
  // to r = 0, which is below the two-byte minimum 0x80.
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  // Most texts begin and end with a visible ASCII character: nothing to decode.
  auto visibleASCII = [](char c) { return c > ' ' && c < 0x7f; };
  if (s.empty() || (visibleASCII(s.front()) && visibleASCII(s.back()))) return s;
  std::uint32_t r = 0;
  while (!s.empty()) {
    std::size_t n = decodeRune(s, 0, r);
    if (n == 0 || !isSpaceRune(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes to the start of the last rune. For a
    // trailing U+3000 (E3 80 80), start lands on E3, three bytes from the end.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t n = decodeRune(s, start, r);
    // The decoded rune must end exactly at the end of the text, so a stray continuation byte there
    // stops the trimming.
    if (n != s.size() - start || !isSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string toLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lowerFirst(std::string text) {
  // Adding 32 maps A-Z to a-z. Only the first byte is examined, so a non-ASCII first letter stays
  // as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace zav::base
