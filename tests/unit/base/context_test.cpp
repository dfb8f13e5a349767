/*
 * Checks Context cancellation. A cancel reaches every descendant once, with the first reason,
 * while a child's cancel leaves its parent alone. onDone callbacks run exactly once whether
 * registered before or after the cancel, unless they were removed, also when threads race.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zav::base {
namespace {

TEST(Context, CancelReachesChildrenWithReasonOnce) {
  auto root = Context::background();
  auto child = root->child();
  auto grandchild = child->child();
  int calls = 0;
  Error seen;
  grandchild->onDone([&](const Error& why) {
    ++calls;
    seen = why;
  });
  const Error stop = Error::make("stop");
  root->cancel(stop);
  // The second cancel changes nothing: the grandchild's callback runs once and keeps the first
  // reason.
  root->cancel(Error::make("again"));
  EXPECT_TRUE(grandchild->done());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(isError(seen, stop));
  EXPECT_TRUE(isError(child->err(), stop));
}

TEST(Context, ChildCancelLeavesParentAndLateCallbackRunsAtOnce) {
  auto root = Context::background();
  auto child = root->child();
  // With no reason given, the error is ErrCanceled.
  child->cancel();
  EXPECT_FALSE(root->done());
  EXPECT_TRUE(isError(child->err(), ErrCanceled));
  bool ran = false;
  // Registering on a context that is already done runs the callback at once.
  child->onDone([&](const Error&) { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, RemovedCallbackAndDeadChildrenDoNotRun) {
  auto root = Context::background();
  bool ran = false;
  auto id = root->onDone([&](const Error&) { ran = true; });
  root->removeCallback(id);
  for (int i = 0; i < 1000; ++i) root->child();  // each child unregisters when it goes
  root->cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, ConcurrentCancelAndRegister) {
  auto root = Context::background();
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) root->onDone([&](const Error&) { ++calls; });
    });
  }
  // Cancel races with 2000 registrations; each callback must run exactly once, whether the cancel
  // runs it or a registration after the cancel does.
  threads.emplace_back([&] { root->cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 2000);
}

}  // namespace
}  // namespace zav::base
