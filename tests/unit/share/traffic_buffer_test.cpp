/*
 * Tests TrafficBuffer, which sums per-share traffic in memory and adds it to the share's used
 * traffic in the repository. A share is written when its pending sum reaches FlushBytes, when its
 * oldest pending byte has waited FlushInterval, on a background tick, or on Stop. The fake clock
 * drives pending ages, and flushDue is called by hand except in the background test, which polls
 * the real clock with a 10 s limit. The tests also cover reports of shares that became unusable
 * and bytes kept after a failed write.
 */
#include "share/traffic_buffer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "support.h"

namespace zav::share {
namespace {

using namespace std::chrono_literals;
using testing::mustCreate;

class TrafficBufferTest : public ::testing::Test {
 protected:
  testing::TempStore store_;
  testing::FakeClock clock_;
  Repository repo_{store_.db()};

  std::int64_t used(const std::string& key) { return repo_.GetByKey(key).value.UsedTraffic; }
};

// The defaults are FlushBytes 1048576, FlushInterval 60 s and TickInterval 10 s. Each non-positive
// field is replaced on its own, while positive ones are kept. A buffer without a repository drops
// every Add.
TEST(TrafficBufferConfig, NonPositiveFieldsTakeDefaults) {
  struct Case {
    TrafficBufferConfig in, want;
  } cases[] = {
      {{}, {1048576, 60s, 10s}},
      {{0, -1ns, 0ns}, {1048576, 60s, 10s}},
      {{-5, 5s, -1s}, {1048576, 5s, 10s}},
      {{100, 1ms, 2ms}, {100, 1ms, 2ms}},
  };
  for (const auto& c : cases) {
    TrafficBufferConfig got = c.in.withDefaults();
    EXPECT_EQ(got.FlushBytes, c.want.FlushBytes);
    EXPECT_EQ(got.FlushInterval, c.want.FlushInterval);
    EXPECT_EQ(got.TickInterval, c.want.TickInterval);
  }
  TrafficBuffer none(nullptr);
  EXPECT_EQ(none.config().FlushBytes, 1048576);
  none.Add("k", 5);
  EXPECT_EQ(none.Pending("k"), 0);
}

TEST_F(TrafficBufferTest, WritesAtOnceWhenTheSumReachesFlushBytes) {
  mustCreate(repo_, "k");
  TrafficBuffer buf(&repo_, std::nullopt, clock_.fn());
  // Zero, negative and empty-key adds are ignored, so 1048575 stays pending. One more byte reaches
  // 1048576, which is written at once.
  buf.Add("k", 1048575);
  buf.Add("k", 0);
  buf.Add("k", -3);
  buf.Add("", 9);
  EXPECT_EQ(used("k"), 0);
  EXPECT_EQ(buf.Pending("k"), 1048575);
  buf.Add("k", 1);
  EXPECT_EQ(used("k"), 1048576);
  EXPECT_EQ(buf.Pending("k"), 0);
}

// The age runs from the first Add. At 60 s - 1 ns nothing is written, and at 60 s all 15 bytes
// are. "late", added at 30 s, is only 30 s old, so it stays pending.
TEST_F(TrafficBufferTest, WritesOnceTheOldestPendingByteIsOldEnough) {
  mustCreate(repo_, "k");
  mustCreate(repo_, "late");
  TrafficBuffer buf(&repo_, std::nullopt, clock_.fn());
  buf.Add("k", 10);
  clock_.advance(30s);
  buf.Add("k", 5);  // does not restart the age
  buf.Add("late", 7);
  clock_.advance(30s - 1ns);
  buf.flushDue();
  EXPECT_EQ(used("k"), 0);
  clock_.advance(1ns);
  buf.flushDue();
  EXPECT_EQ(used("k"), 15);
  EXPECT_EQ(used("late"), 0);
  EXPECT_EQ(buf.Pending("late"), 7);
}

TEST_F(TrafficBufferTest, BackgroundTickAndStopWriteEverything) {
  mustCreate(repo_, "old");
  mustCreate(repo_, "young");
  // With only TickInterval set, the other fields take their defaults, so only the share that is 60
  // s old is due on a tick. Calling Start twice is harmless, and Stop writes what is left.
  TrafficBuffer buf(&repo_, TrafficBufferConfig{.TickInterval = 1ms}, clock_.fn());
  buf.Start();
  buf.Start();
  buf.Add("old", 10);
  clock_.advance(60s);
  buf.Add("young", 3);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (used("old") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(used("old"), 10);
  EXPECT_EQ(used("young"), 0);
  buf.Stop();
  EXPECT_EQ(used("young"), 3);
  EXPECT_EQ(buf.Pending("young"), 0);
}

// With FlushBytes 100, share k at 900 of 1000 takes 150 and reaches 1050, over its quota, so it is
// reported. roomy, at 100 of 1000, is not. The callback calls Pending, so the buffer must not hold
// its lock while reporting. The promise waits because the report may arrive on another thread.
TEST_F(TrafficBufferTest, ReportsAShareThatBecameUnusable) {
  mustCreate(repo_, "k", 900, 1000);
  mustCreate(repo_, "roomy", 0, 1000);
  TrafficBuffer buf(&repo_, TrafficBufferConfig{.FlushBytes = 100}, clock_.fn());
  std::mutex mu;
  std::vector<std::string> reported;
  std::promise<void> first;
  buf.SetOnShareUnusable([&](const std::string& key) {
    buf.Pending(key);  // a report may call back into the buffer
    std::lock_guard lock(mu);
    reported.push_back(key);
    if (reported.size() == 1) first.set_value();
  });
  buf.Add("roomy", 100);
  buf.Add("k", 150);
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(used("k"), 1050);
  EXPECT_EQ(used("roomy"), 100);
  std::lock_guard lock(mu);
  EXPECT_EQ(reported, std::vector<std::string>{"k"});
}

TEST_F(TrafficBufferTest, FailedWritesKeepEveryByteAndLogEachAttempt) {
  std::mutex mu;
  std::vector<std::string> lines;
  base::log::setSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  TrafficBuffer buf(&repo_, TrafficBufferConfig{.FlushBytes = 100}, clock_.fn());
  // The share does not exist yet, so each add that reaches FlushBytes tries a write, fails, logs,
  // and keeps all bytes. The first attempt logs 100 and the second 200. The attempt due at 60 s
  // logs 200 again. Once the share exists, an add of 50 writes all 250.
  buf.Add("gone", 100);
  buf.Add("gone", 100);
  EXPECT_EQ(buf.Pending("gone"), 200);
  clock_.advance(60s);
  buf.flushDue();
  EXPECT_EQ(buf.Pending("gone"), 200);
  buf.flushDue();  // the failed write restarted the age: not due again yet
  mustCreate(repo_, "gone");
  buf.Add("gone", 50);
  base::log::setSink({});
  EXPECT_EQ(used("gone"), 250);
  EXPECT_EQ(buf.Pending("gone"), 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[traffic] flush share=gone bytes=100: 记录不存在"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[traffic] flush share=gone bytes=200: 记录不存在"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("bytes=200"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace zav::share
