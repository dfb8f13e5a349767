#include "cli/display_width.h"

#include <gtest/gtest.h>

namespace zav::cli {
namespace {

TEST(DisplayWidth, CountsColumnsByCluster) {
  struct Case {
    const char* text;
    int narrow;  // ambiguous characters one column
    int wide;    // ambiguous characters two columns
  } const cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"a\tb\x7f", 2, 2},                      // controls take nothing
      {"已使用流量(GB)", 14, 14},              // five wide, four narrow
      {"备注", 4, 4},
      {"ＡＢ", 4, 4},                          // fullwidth forms
      {"e\u0301", 1, 1},                       // combining accent joins its base
      {"\u0301", 0, 0},                        // a lone combining mark
      {"a\u200Bb", 2, 2},                      // zero-width space
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2, 2},  // one family emoji
      {"\u00B0C", 2, 3},                       // degree sign is ambiguous
      {"\u2460", 1, 2},                        // circled digit one
      {"\u2588\u2588", 2, 4},                  // full blocks
      {"中a\u00E9", 4, 5},                     // é ambiguous
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text, false), c.narrow) << c.text;
    EXPECT_EQ(displayWidth(c.text, true), c.wide) << c.text;
  }
}

}  // namespace
}  // namespace zav::cli
