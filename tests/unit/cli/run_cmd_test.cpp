/*
 * Tests runCmd, which reads the -admin option, prints usage or complaints, and hands the rest to
 * the open or qrcode branch held in CmdBranches, returning an exit status. Harness replaces both
 * branches with recorders that note the admin value and words they receive and return a chosen
 * result. It also routes the base log sink into a string so failures reported through the log can
 * be checked.
 */
#include "cli/run_cmd.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/log.h"
#include "usage_text.h"

namespace zav::cli {
namespace {

using Words = std::vector<std::string>;
using testing::cmdUsageFor;
using testing::kDefaultBase;

// Records what the branches were given and what was logged.
struct Harness {
  std::ostringstream err;
  std::vector<std::string> calls;
  std::string logged;
  // Returned by every branch call, so a test can make the branches fail.
  base::Error branchResult;
  CmdBranches branches;

  Harness() {
    branches.open = [this](const std::string& admin) {
      calls.push_back("open " + admin);
      return branchResult;
    };
    branches.qrcode = [this](const std::string& admin, const Words& words) {
      std::string call = "qrcode " + admin;
      for (const auto& w : words) call += " [" + w + "]";
      calls.push_back(call);
      return branchResult;
    };
    // The sink captures this, so the destructor must clear it before the Harness goes away.
    base::log::setSink([this](std::string_view line) { logged += line; });
  }
  ~Harness() { base::log::setSink({}); }

  int run(const Words& words) { return runCmd(words, err, branches); }
};

TEST(RunCmd, UsageAndMistakes) {
  const std::string usage = cmdUsageFor(kDefaultBase) + "\n";
  struct Case {
    Words words;
    int status;
    std::string err;
  } const cases[] = {
      {{}, 1, usage},
      {{"-admin", "127.0.0.1:7000"}, 1, cmdUsageFor("http://127.0.0.1:7000") + "\n"},
      {{"help"}, 0, usage},
      {{"--admin=https://h:1/", "help"}, 0, cmdUsageFor("https://h:1") + "\n"},
      {{"--", "-h"}, 0, usage},
      {{"--", "--help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"-help"}, 0, usage},
      // Help and complaints about options show the default address, not the one given.
      {{"-admin", "http://h:1", "-h"}, 0, usage},
      {{"-admin", "http://h:1", "-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-x=1", "help"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-admin"}, 2, "flag needs an argument: -admin\n" + usage},
      {{"---admin", "x"}, 2, "bad flag syntax: ---admin\n" + usage},
      {{"xyz"}, 1, "未知 cmd 子指令: xyz\n\n" + usage},
      {{"Open"}, 1, "未知 cmd 子指令: Open\n\n" + usage},
      {{"-admin", "h:2", "QRCODE", "list"},
       1,
       "未知 cmd 子指令: QRCODE\n\n" + cmdUsageFor("http://h:2") + "\n"},
      {{""}, 1, "未知 cmd 子指令: \n\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Harness h;
    EXPECT_EQ(h.run(c.words), c.status);
    EXPECT_EQ(h.err.str(), c.err);
    // No case may reach a branch or write to the log.
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(h.logged, "");
  }
}

// Branches get the -admin text exactly as typed, with spaces and slash intact. open drops extra
// words, while qrcode gets every word after qrcode, including -h.
TEST(RunCmd, BranchesGetTheRawAdminValueAndTheirWords) {
  struct Case {
    Words words;
    std::string call;
  } const cases[] = {
      {{"open"}, "open " + kDefaultBase},
      {{"open", "ignored"}, "open " + kDefaultBase},
      {{"-admin", " 127.0.0.1:7000/ ", "open"}, "open  127.0.0.1:7000/ "},
      {{"qrcode"}, "qrcode " + kDefaultBase},
      {{"--admin=http://h:1", "qrcode", "get", "-h", "k"}, "qrcode http://h:1 [get] [-h] [k]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Harness h;
    EXPECT_EQ(h.run(c.words), 0);
    EXPECT_EQ(h.calls, Words{c.call});
    EXPECT_EQ(h.err.str(), "");
    EXPECT_EQ(h.logged, "");
  }
}

// A branch error is written to the log with a "cmd: " prefix, not to err, and the status becomes
// 1.
TEST(RunCmd, BranchFailureIsLoggedWithStatusOne) {
  Harness h;
  h.branchResult =
      base::Error::make("用法: cmd qrcode list|get|create|update|delete|mint|png|show");
  EXPECT_EQ(h.run({"qrcode"}), 1);
  EXPECT_EQ(h.err.str(), "");
  // The first 20 bytes of the logged line are left unchecked; only the text after them is
  // compared.
  ASSERT_GE(h.logged.size(), 20u);
  EXPECT_EQ(h.logged.substr(20),
            "cmd: 用法: cmd qrcode list|get|create|update|delete|mint|png|show\n");
}

// A CmdBranches with no functions set treats open as an unknown subcommand.
TEST(RunCmd, UnwiredBranchesAnswerLikeUnknownWords) {
  std::ostringstream err;
  EXPECT_EQ(runCmd({"open"}, err, CmdBranches{}), 1);
  EXPECT_EQ(err.str(), "未知 cmd 子指令: open\n\n" + cmdUsageFor(kDefaultBase) + "\n");
}

}  // namespace
}  // namespace zav::cli
