/*
 * Tests resolveCache with a FakeClock so that lifetimes can be stepped exactly. It covers token
 * misses, token hits and share entries, their expiry and invalidation, the generation counters
 * that reject stale fills, and the bound on the miss table. Setting a hit clears a miss for the
 * same token, and setting a miss clears the hit.
 */
#include "share/resolve_cache.h"

#include <gtest/gtest.h>

#include "support.h"

namespace zav::share {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

class ResolveCacheTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  // The cache is given clock_.fn() as its clock; clock_ is declared first so it exists when cache_
  // is built.
  resolveCache cache_{ResolveCacheOptions{.now = clock_.fn()}};
};

// A miss is still live at exactly 3 s and gone 1 ns later, so its lifetime bound is inclusive.
TEST_F(ResolveCacheTest, MissLastsThreeSecondsAndHitReplacesIt) {
  cache_.setTokenMiss("t");
  clock_.advance(3s);
  EXPECT_TRUE(cache_.isTokenMiss("t"));
  clock_.advance(1ns);
  EXPECT_FALSE(cache_.isTokenMiss("t"));

  cache_.setTokenMiss("t");
  cache_.setTokenHit("t", "share", "owner");
  EXPECT_FALSE(cache_.isTokenMiss("t"));
  auto hit = cache_.getTokenHit("t");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->shareKey, "share");
  EXPECT_EQ(hit->owner, "owner");

  cache_.setTokenMiss("t");
  EXPECT_FALSE(cache_.getTokenHit("t"));
  cache_.setTokenHit("t", "share", "owner");
  cache_.invalidateToken("t");
  EXPECT_FALSE(cache_.getTokenHit("t"));
  EXPECT_FALSE(cache_.isTokenMiss("t"));
}

// Likewise a share entry is returned at exactly 10 s but not 1 ns after.
TEST_F(ResolveCacheTest, ShareEntryIsFreshForTenSeconds) {
  Share s;
  s.Key = "k";
  s.Remark = "v1";
  cache_.setShare(s);
  clock_.advance(10s);
  auto got = cache_.getShare("k");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Remark, "v1");
  clock_.advance(1ns);
  EXPECT_FALSE(cache_.getShare("k"));

  cache_.setShare(s);
  cache_.invalidateShare("k");
  EXPECT_FALSE(cache_.getShare("k"));
}

// A fill that started before an invalidation must not land after it: that is how a token removed
// by a reset could otherwise keep resolving from memory for ever.
TEST_F(ResolveCacheTest, FillsOlderThanAnInvalidationAreDropped) {
  // The generation is read before the invalidation, as a loader would read it before fetching. The
  // invalidation advances it, so a fill with the old value returns false and stores nothing, while
  // one with the current value is kept.
  std::uint64_t tokenGen = cache_.tokenGeneration();
  cache_.invalidateToken("removed");
  EXPECT_FALSE(cache_.setTokenHit("removed", "k", "o", tokenGen));
  EXPECT_FALSE(cache_.getTokenHit("removed"));
  EXPECT_TRUE(cache_.setTokenHit("removed", "k", "o", cache_.tokenGeneration()));
  EXPECT_TRUE(cache_.getTokenHit("removed"));

  Share s;
  s.Key = "k";
  std::uint64_t shareGen = cache_.shareGeneration();
  cache_.invalidateShare("k");
  EXPECT_FALSE(cache_.setShare(s, shareGen));
  EXPECT_FALSE(cache_.getShare("k"));
  EXPECT_TRUE(cache_.setShare(s, cache_.shareGeneration()));
  EXPECT_TRUE(cache_.getShare("k"));
}

TEST(ResolveCacheBound, MissTableStaysBounded) {
  FakeClock clock;
  // With missLimit 8 the table fills to 8 entries. After 4 s all have outlived their 3 s, so one
  // more miss purges them and leaves 1. Then 100 new misses never push the count past 8, and the
  // last one, flood99, is still present.
  resolveCache cache{ResolveCacheOptions{.missLimit = 8, .now = clock.fn()}};
  for (int i = 0; i < 8; ++i) cache.setTokenMiss("old" + std::to_string(i));
  EXPECT_EQ(cache.missEntries(), 8u);
  clock.advance(4s);
  cache.setTokenMiss("new");
  EXPECT_EQ(cache.missEntries(), 1u);  // run-out entries purged
  EXPECT_TRUE(cache.isTokenMiss("new"));

  for (int i = 0; i < 100; ++i) {
    cache.setTokenMiss("flood" + std::to_string(i));
    EXPECT_LE(cache.missEntries(), 8u);
  }
  EXPECT_TRUE(cache.isTokenMiss("flood99"));
}

}  // namespace
}  // namespace zav::share
