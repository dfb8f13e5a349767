#include "base/quote.h"

#include <gtest/gtest.h>

namespace zav::base {
namespace {

TEST(Quote, MatchesPercentQ) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http_app", R"("http_app")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\rbell\a", R"("tab\tnl\ncr\rbell\a")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"中文 名称", "\"中文 名称\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\u00a0", R"("\u00a0")"},        // no-break space is not printable here
      {"\u200b", R"("\u200b")"},        // zero-width space: format character
      {"\U000E0001", R"("\U000e0001")"},
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zav::base
