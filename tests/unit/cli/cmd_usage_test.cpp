/*
 * Checks that the usage text embeds the admin base URL derived from the setting: trimmed,
 * defaulted and without a trailing slash.
 */
#include "cli/cmd_usage.h"

#include <gtest/gtest.h>

#include "usage_text.h"

namespace zav::cli {
namespace {

TEST(CmdUsage, ShowsTheBaseURLOfTheAdminSetting) {
  EXPECT_EQ(CmdUsage(""), testing::cmdUsageFor(testing::kDefaultBase));
  EXPECT_EQ(CmdUsage(" 127.0.0.1:7000 "), testing::cmdUsageFor("http://127.0.0.1:7000"));
  EXPECT_EQ(CmdUsage("https://h:1/"), testing::cmdUsageFor("https://h:1"));
}

}  // namespace
}  // namespace zav::cli
