/*
 * Tests the helpers behind upstream ping: checking and normalising a target list, ordering
 * results, giving IP dial addresses a canonical form and encoding results as JSON.
 */
#include <gtest/gtest.h>

#include "edge/upstream_ping.h"

namespace zav::edge {
namespace {

// Entries are trimmed and normalised (port 080 becomes 80), and duplicates keep their first
// position. The 64 limit counts raw entries before duplicates are removed, so 64 copies pass and
// 65 fail. An empty list is refused.
TEST(PingCandidates, DuplicatesAfterNormalisationCountOnceButCountAgainstTheLimit) {
  auto kept = pingCandidates({"10.0.0.5:80", " 10.0.0.5:080 ", "[::1]:080", "10.0.0.6:80", "[::1]:80"});
  ASSERT_FALSE(kept.err) << kept.err.message();
  EXPECT_EQ(kept.value, (std::vector<std::string>{"10.0.0.5:80", "[::1]:80", "10.0.0.6:80"}));

  EXPECT_EQ(pingCandidates(std::vector<std::string>(64, "10.0.0.5:80")).value, std::vector<std::string>{"10.0.0.5:80"});
  EXPECT_EQ(pingCandidates(std::vector<std::string>(65, "10.0.0.5:80")).err.message(), "targets 最多 64 个");
  EXPECT_EQ(pingCandidates({}).err.message(), "targets 不能为空");
}

// The first bad entry ends the check, quoted after trimming, so later entries such as nonsense are
// never looked at. An address without a port is invalid, port 0 is invalid and an empty port is
// required; a blank entry becomes "".
TEST(PingCandidates, TheFirstRejectedEntryFailsTheWholeList) {
  struct Case {
    std::vector<std::string> targets;
    std::string err;
  } cases[] = {
      {{"10.0.0.5:80", " 10.0.0.5 ", "nonsense"}, "无效地址 \"10.0.0.5\": upstream address 无效"},
      {{"10.0.0.5:0"}, "无效地址 \"10.0.0.5:0\": upstream port 无效"},
      {{"10.0.0.5:"}, "无效地址 \"10.0.0.5:\": upstream port 必填"},
      {{"10.0.0.5:80", "  "}, "无效地址 \"\": missing upstream address"},
  };
  for (const auto& c : cases) EXPECT_EQ(pingCandidates(c.targets).err.message(), c.err) << c.targets.back();
}

// Results with an empty error come first, by RTT, even at RTT 0; equal times keep input order (z
// before x). Failures follow by address, with equal addresses keeping input order.
TEST(SortPingResults, ReachableByTimeThenFailuresByAddressStably) {
  std::vector<UpstreamPingResult> results = {
      {"b:1", 0, "refused"}, {"z:1", 7, ""}, {"a:1", 0, "timeout"}, {"y:1", 3, ""},
      {"x:1", 7, ""},        {"c:1", 0, ""}, {"a:1", 0, "again"},
  };
  sortPingResults(results);
  std::vector<UpstreamPingResult> want = {
      {"c:1", 0, ""}, {"y:1", 3, ""}, {"z:1", 7, ""}, {"x:1", 7, ""},
      {"a:1", 0, "timeout"}, {"a:1", 0, "again"}, {"b:1", 0, "refused"},
  };
  EXPECT_EQ(results, want);
}

// Mapped IPv4 is unwrapped and IPv6 is lowercased and compressed inside brackets. Zones and
// hostnames stay as given, and a missing port is an error.
TEST(NormalizeDialAddr, IPHostsInCanonicalFormOthersUntouched) {
  struct Case {
    std::string addr, want;
  } cases[] = {
      {"[::ffff:10.0.0.5]:22", "10.0.0.5:22"},
      {"[2001:DB8:0::1]:443", "[2001:db8::1]:443"},
      {"10.0.0.5:22", "10.0.0.5:22"},
      {"[fe80::1%eth0]:22", "[fe80::1%eth0]:22"},
      {"example.com:80", "example.com:80"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDialAddr(c.addr).value, c.want) << c.addr;
  EXPECT_TRUE(normalizeDialAddr("10.0.0.5").err);
}

TEST(UpstreamPingResultsJSON, LeavesOutEmptyErrors) {
  EXPECT_EQ(UpstreamPingResultsJSON({{"10.0.0.5:80", 12, ""}, {"[::1]:1", 0, "dial tcp <x>: refused"}}),
            R"({"results":[{"addr":"10.0.0.5:80","rtt_ms":12},{"addr":"[::1]:1","rtt_ms":0,"error":"dial tcp \u003cx\u003e: refused"}]})");
  EXPECT_EQ(UpstreamPingResultsJSON({}), R"({"results":[]})");
}

}  // namespace
}  // namespace zav::edge
