#include "base/strings.h"

#include <gtest/gtest.h>

namespace zav::base {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string_view in, want;
  } const cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u3000端口\u3000", "端口"},  // full-width space
      {"\u00a0x\u2009", "x"},
      {"\u0085x\v\f", "x"},
      {"x\u200b", "x\u200b"},      // zero-width space is not white space
      {"\xc0\xa0x", "\xc0\xa0x"},  // an overlong blank is not a blank
      {"\xe3\x80", "\xe3\x80"},    // truncated rune stays
      {"ab", "ab"},
      {"a\u3000", "a"},  // visible first, blank last
      {"\u3000a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(EqualFoldASCII, OnlyASCIILettersFoldCase) {
  struct Case {
    std::string_view a, b;
    bool want;
  } const cases[] = {
      {"Content-Length", "content-length", true},
      {"X-ZAV-Token", "x-zav-token", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"[", "{", false},  // differ only in the case bit, but are not letters
      {"@", "`", false},
      {"\xc1", "\xe1", false},  // Latin-1 letters are not folded
      {"z", "Z", true},
      {"a", "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFoldASCII(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace zav::base
