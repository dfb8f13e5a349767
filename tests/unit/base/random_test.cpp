/*
 * Checks the random identifiers. newUUIDv4 gives lowercase version-4 UUIDs with a variant nibble
 * of 8 to b, all distinct across 200 calls. newHexToken gives 64 lowercase hex characters that
 * differ between two calls.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zav::base {
namespace {

TEST(Random, UUIDv4Shape) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = newUUIDv4();
    ASSERT_FALSE(id.err);
    EXPECT_TRUE(std::regex_match(id.value, shape)) << id.value;
    seen.insert(id.value);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, HexTokenShape) {
  auto a = newHexToken();
  auto b = newHexToken();
  ASSERT_FALSE(a.err);
  EXPECT_TRUE(std::regex_match(a.value, std::regex("[0-9a-f]{64}"))) << a.value;
  EXPECT_NE(a.value, b.value);
}

}  // namespace
}  // namespace zav::base
