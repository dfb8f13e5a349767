#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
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

// Standard error redirected into a non-blocking pipe for the life of the object.
struct StderrPipe {
  int saved = ::dup(STDERR_FILENO);
  int fds[2];
  StderrPipe() {
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // room for everything a test writes before it reads
    ::dup2(fds[1], STDERR_FILENO);
  }
  ~StderrPipe() {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string drain() {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

TEST(Log, HeldLinesWaitForTheFlushAndStayWhole) {
  StderrPipe err;
  std::string written, afterLimit, atThreadEnd;
  int scheduled = 0;
  std::thread loop([&] {
    holdLinesOnThisThread([&] { ++scheduled; });
    printf("token");
    line("token ok");
    EXPECT_EQ(err.drain(), "");  // nothing written before the flush
    EXPECT_EQ(scheduled, 1);     // one flush per batch
    flushHeldLines();
    written = err.drain();

    // A flood is written once it passes the limit, without waiting for the flush.
    for (int i = 0; i < 3000; ++i) printf("line {:04}", i);
    afterLimit = err.drain();
    line("last");  // written when the thread ends
  });
  loop.join();
  atThreadEnd = err.drain();

  EXPECT_TRUE(std::regex_match(written, std::regex(R"(.{20}token\n.{20}token ok\n)"))) << written;
  EXPECT_GE(afterLimit.size(), 64u * 1024);
  EXPECT_EQ(afterLimit.back(), '\n');
  EXPECT_NE(afterLimit.find("line 0000\n"), std::string::npos);
  EXPECT_NE(atThreadEnd.find("line 2999\n"), std::string::npos);
  EXPECT_EQ(atThreadEnd.substr(atThreadEnd.size() - 5), "last\n");
}

TEST(LogDeathTest, FatalWritesTheLinesEveryThreadHoldsFirst) {
  EXPECT_EXIT(
      {
        // A loop thread that logged and has not flushed yet, still running when the fatal line comes.
        std::promise<void> logged;
        std::thread loop([&] {
          holdLinesOnThisThread([] {});
          line("held by the loop");
          logged.set_value();
          std::promise<void>().get_future().wait();
        });
        logged.get_future().wait();
        holdLinesOnThisThread([] {});
        line("held here");
        fatal("run: boom");
      },
      testing::ExitedWithCode(1), "held by the loop\n.{20}held here\n.{20}run: boom");
}

TEST(LogDeathTest, FatalEndsWithStatusOne) {
  EXPECT_EXIT(fatal("run: boom"), testing::ExitedWithCode(1), "run: boom");
}

}  // namespace
}  // namespace zav::base::log
