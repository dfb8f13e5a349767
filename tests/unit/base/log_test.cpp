#include "base/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace zav::base::log {
namespace {

struct Capture {
  std::mutex mu;
  std::vector<std::string> lines;
  Capture() {
    setSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~Capture() { setSink({}); }
};

TEST(Log, PrefixAndOneLinePerCall) {
  Capture cap;
  printf("[edge][listener={}] {}", "http_app", "started");
  line("already ends\n");
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      cap.lines[0],
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[edge\]\[listener=http_app\] started\n)")))
      << cap.lines[0];
  EXPECT_EQ(cap.lines[1].substr(20), "already ends\n");
}

TEST(Log, LinesOfManyThreadsStayWhole) {
  Capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) printf("thread {} line {}", t, i);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(cap.lines.size(), 800u);
  for (const auto& l : cap.lines) {
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(.{20}thread \d line \d+\n)"))) << l;
  }
}

TEST(LogDeathTest, FatalEndsWithStatusOne) {
  EXPECT_EXIT(fatal("run: boom"), testing::ExitedWithCode(1), "run: boom");
}

}  // namespace
}  // namespace zav::base::log
