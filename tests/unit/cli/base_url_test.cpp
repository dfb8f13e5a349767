#include "admin/base_url.h"

#include <gtest/gtest.h>

namespace zav::admin {
namespace {

TEST(AdminBaseURL, Forms) {
  struct Case {
    std::string_view listen, want;
  } const cases[] = {
      {"", "http://127.0.0.1:6510"},
      {" \t\u3000", "http://127.0.0.1:6510"},
      {"127.0.0.1:7000", "http://127.0.0.1:7000"},
      {" localhost:7000 ", "http://localhost:7000"},
      {"https://127.0.0.1:6510/", "https://127.0.0.1:6510"},
      {"http://h:1//", "http://h:1/"},                // one slash only
      {"127.0.0.1:6510/", "http://127.0.0.1:6510/"},  // no trimming without a scheme
      {"HTTP://h:1/", "http://HTTP://h:1/"},          // the scheme test is case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(BaseURL(c.listen), c.want) << c.listen;
  // EffectiveListen trims the setting and falls back to the default address.
  EXPECT_EQ(EffectiveListen("  "), "127.0.0.1:6510");
  EXPECT_EQ(EffectiveListen(" [::1]:1 "), "[::1]:1");
}

}  // namespace
}  // namespace zav::admin
