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
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zav::base
