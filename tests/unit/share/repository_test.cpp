/*
 * Tests Repository against a store from TempStore. Creation assigns rising ids and a 36-character
 * token key, and refused input writes neither record nor sequence. List returns shares in byte
 * order of their keys, Update replaces total traffic, expiry, status and remark, and
 * AddUsedTraffic adds to the used counter. Two tests use real threads to check that concurrent
 * writes to one share, and concurrent creates of one key, leave a consistent result.
 */
#include "share/repository.h"

#include <gtest/gtest.h>

#include <thread>

#include "share/share_json.h"
#include "share/store_keys.h"
#include "share/traffic_buffer.h"
#include "support.h"

namespace zav::share {
namespace {

using testing::daysFromNow;
using testing::mustCreate;

// Each test gets a fresh store and a Repository on its database; store_ is declared first so it
// exists before repo_ is built from it.
class RepositoryTest : public ::testing::Test {
 protected:
  testing::TempStore store_;
  Repository repo_{store_.db()};
};

TEST_F(RepositoryTest, IdsGrowAndAreNeverReused) {
  Share a = mustCreate(repo_, "a", 3, 10);
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(a.UsedTraffic, 3);
  EXPECT_EQ(a.TotalTraffic, 10);
  EXPECT_EQ(a.Owner, "");
  EXPECT_EQ(a.TokenKey.size(), 36u);

  auto dup = repo_.Create("a", 0, 0, std::nullopt, "active", "");
  ASSERT_TRUE(dup.err);
  EXPECT_EQ(dup.err.message(), "key \"a\" 已存在");

  EXPECT_EQ(mustCreate(repo_, "b").ID, 2);  // the refused duplicate used no id
  ASSERT_FALSE(repo_.Delete("b"));
  // Deleting "b" does not free id 2, so the next share gets 3.
  EXPECT_EQ(mustCreate(repo_, "c").ID, 3);

  auto got = repo_.GetByKey("a");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, a);
}

// Three refusals: a status outside the exact lowercase set, an expiry at the current instant, and
// an empty key. Afterwards the key is absent and ShareSeq was never written, so no id was
// reserved.
TEST_F(RepositoryTest, RefusedInputWritesNothing) {
  auto bad = repo_.Create("k", 0, 0, std::nullopt, "Active", "");
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.message(), "status 必须是 active、disabled 或 expired");
  EXPECT_TRUE(repo_.Create("k", 0, 0, base::now(), "active", "").err);
  EXPECT_EQ(repo_.Create("", 0, 0, std::nullopt, "active", "").err.message(), "key 必填");
  EXPECT_TRUE(repo_.GetByKey("k").err.is(ErrNotFound));
  EXPECT_EQ(store_.db().getString(keys::ShareSeq).value, std::nullopt);
  EXPECT_TRUE(repo_.List().value.empty());
}

TEST_F(RepositoryTest, ListIsInByteOrderOfKeysAndSkipsMissingRecords) {
  // Keys are created out of byte order. The record of "B" is then deleted directly in the store,
  // and List leaves it out instead of failing; "a" sorts before "a:b".
  for (const char* key : {"b", "a:b", "B", "a"}) mustCreate(repo_, key);
  ASSERT_FALSE(store_.db().deleteKey(keys::shareRecord("B")));
  auto list = repo_.List();
  ASSERT_FALSE(list.err) << list.err.message();
  std::vector<std::string> keys;
  for (const auto& s : list.value) keys.push_back(s.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a:b", "b"}));

  // A record that exists but is not valid JSON makes the whole List fail, unlike an absent one.
  ASSERT_FALSE(store_.db().setString(keys::shareRecord("a"), "{broken"));
  EXPECT_TRUE(repo_.List().err);
}

TEST_F(RepositoryTest, UpdateReplacesTheFourFieldsAndKeepsTheRest) {
  Share s = mustCreate(repo_, "k", 7, 100);
  // The stored record is rewritten directly with an owner and an expiry. This shows that Update
  // keeps the owner yet clears the expiry when given nullopt.
  ASSERT_FALSE(store_.db().setString(keys::shareRecord("k"), [&] {
    Share owned = s;
    owned.Owner = "alice";
    owned.ExpireAt = daysFromNow(5);
    return MarshalShareJSON(owned);
  }()));

  auto up = repo_.Update("k", 0, std::nullopt, "disabled", "");
  ASSERT_FALSE(up.err) << up.err.message();
  EXPECT_EQ(up.value.ID, s.ID);
  EXPECT_EQ(up.value.TokenKey, s.TokenKey);
  EXPECT_EQ(up.value.Owner, "alice");
  EXPECT_EQ(up.value.UsedTraffic, 7);
  EXPECT_EQ(up.value.TotalTraffic, 0);
  EXPECT_EQ(up.value.ExpireAt, std::nullopt);
  EXPECT_EQ(up.value.Status, "disabled");
  EXPECT_EQ(repo_.GetByKey("k").value, up.value);

  // Not-found takes precedence over the invalid status. A negative total is refused, and the
  // stored record stays as it was.
  EXPECT_TRUE(repo_.Update("missing", 0, std::nullopt, "bogus", "").err.is(ErrNotFound));
  EXPECT_EQ(repo_.Update("k", -1, std::nullopt, "active", "").err.message(), "流量不能为负数");
  EXPECT_EQ(repo_.GetByKey("k").value, up.value);
}

TEST_F(RepositoryTest, UsedTrafficAndDeletion) {
  // Adding zero or a negative amount succeeds even for a missing key; only a positive amount
  // reports ErrNotFound.
  EXPECT_FALSE(repo_.AddUsedTraffic("missing", 0));
  EXPECT_FALSE(repo_.AddUsedTraffic("missing", -5));
  EXPECT_TRUE(repo_.AddUsedTraffic("missing", 1).is(ErrNotFound));

  mustCreate(repo_, "k", 10, 20);
  ASSERT_FALSE(repo_.AddUsedTraffic("k", 15));
  EXPECT_EQ(repo_.GetByKey("k").value.UsedTraffic, 25);  // no upper bound

  // An empty key is refused with the same message by Delete and GetByKey.
  EXPECT_EQ(repo_.Delete("").message(), "key 不能为空");
  EXPECT_EQ(repo_.GetByKey("").err.message(), "key 不能为空");
  EXPECT_TRUE(repo_.Delete("missing").is(ErrNotFound));
  ASSERT_FALSE(repo_.Delete("k"));
  EXPECT_TRUE(repo_.GetByKey("k").err.is(ErrNotFound));
  EXPECT_TRUE(repo_.List().value.empty());
  EXPECT_TRUE(repo_.AddUsedTraffic("k", 1).is(ErrNotFound));
}

// Byte write-back through the traffic buffer racing admin updates of the same share, on real
// threads and a real file: every byte and the last update must survive.
TEST_F(RepositoryTest, ConcurrentChangesOfOneShareAreNotLost) {
  mustCreate(repo_, "k", 0, 0);
  // The buffer is set up with FlushBytes = 1. Its Adds race direct AddUsedTraffic calls and
  // Updates on one record, so the used total must reach 2 * 3 * 60 = 360 with no increment lost.
  TrafficBuffer buffer(&repo_, TrafficBufferConfig{.FlushBytes = 1});
  constexpr int kWriters = 3, kEach = 60, kUpdates = 60;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) buffer.Add("k", 1);
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) ASSERT_FALSE(repo_.AddUsedTraffic("k", 1));
    });
  }
  // One thread sets the remark to 1 through 60 in order, so the surviving remark must be "60";
  // each Update passes total 0 and active status, which leaves used traffic alone.
  threads.emplace_back([&] {
    for (int i = 1; i <= kUpdates; ++i) {
      ASSERT_FALSE(repo_.Update("k", 0, std::nullopt, "active", std::to_string(i)).err);
    }
  });
  for (auto& t : threads) t.join();
  auto s = repo_.GetByKey("k");
  ASSERT_FALSE(s.err);
  EXPECT_EQ(s.value.UsedTraffic, 2 * kWriters * kEach);
  EXPECT_EQ(s.value.Remark, std::to_string(kUpdates));
}

// Six threads race to create "same": exactly one may succeed, and the sequence must advance once,
// so the next create gets id 2.
TEST_F(RepositoryTest, ConcurrentCreatesOfOneKeyMakeOneShare) {
  constexpr int kThreads = 6;
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto s = repo_.Create("same", 0, 0, std::nullopt, "active", std::to_string(i));
      (s.err ? refused : created)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(mustCreate(repo_, "next").ID, 2);
}

}  // namespace
}  // namespace zav::share
