/*
 * Tests the program entry: printUsage and dispatch. dispatch picks the run or cmd mode from the
 * first word, or prints usage or a complaint, and returns an exit status. The test's Modes
 * callbacks record the mode name and the words each one is handed.
 */
#include "entry/entry.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/usage_text.h"

namespace zav::entry {
namespace {

using Words = std::vector<std::string>;

// The top-level help followed by the full cmd usage for the default admin address.
const std::string kUsage =
    "用法:\n"
    "  run                              启动并交互输入 HTTP/WS/TCP/gRPC 转发端口\n"
    "  cmd [-admin <url>] help          查看全部 cmd 子命令\n"
    "\n"
    "管理端默认: http://127.0.0.1:6510\n" +
    testing::cmdUsageFor(testing::kDefaultBase) + "\n";

TEST(PrintUsage, Text) {
  std::ostringstream err;
  printUsage(err);
  EXPECT_EQ(err.str(), kUsage);
}

// Top-level -h and --help print usage whatever follows, while help and -help are unknown there,
// and names are case-sensitive. run prints usage if -h or --help appears among its words; -help
// passes through. For cmd, usage is printed only when the first word after its options is help.
// -admin takes the next word as its value, so cmd -admin help reaches cmd. Everything else goes to
// cmd, whose return value becomes the status.
TEST(Dispatch, Modes) {
  struct Case {
    Words words;
    int status;
    std::string err;
    std::string call;  // "run [..]" / "cmd [..]" with the words handed over, or empty
  } const cases[] = {
      {{}, 1, "缺少子命令，使用 -h 或 --help 查看帮助\n", ""},
      {{"-h", "run"}, 0, kUsage, ""},
      {{"--help", "cmd"}, 0, kUsage, ""},
      {{"help"}, 1, "未知子命令: help\n", ""},
      {{"-help"}, 1, "未知子命令: -help\n", ""},
      {{""}, 1, "未知子命令: \n", ""},
      {{"RUN"}, 1, "未知子命令: RUN\n", ""},
      {{"Cmd", "help"}, 1, "未知子命令: Cmd\n", ""},
      {{"run"}, 0, "", "run"},
      {{"run", "x", "y"}, 0, "", "run [x] [y]"},
      {{"run", "x", "--help"}, 0, kUsage, ""},
      {{"run", "-h", "x"}, 0, kUsage, ""},
      {{"run", "-help"}, 0, "", "run [-help]"},
      {{"cmd", "help"}, 0, kUsage, ""},
      {{"cmd", "-h"}, 0, kUsage, ""},
      {{"cmd", "-admin", "http://h:1", "help"}, 0, kUsage, ""},
      {{"cmd", "--admin", "http://h:1", "--help"}, 0, kUsage, ""},
      {{"cmd", "-v", "help"}, 0, kUsage, ""},
      {{"cmd", "--x=1", "help"}, 0, kUsage, ""},
      {{"cmd", "qrcode", "help"}, 7, "", "cmd [qrcode] [help]"},
      {{"cmd", "qrcode", "-h"}, 7, "", "cmd [qrcode] [-h]"},
      {{"cmd", "-admin", "help"}, 7, "", "cmd [-admin] [help]"},
      {{"cmd", "-admin"}, 7, "", "cmd [-admin]"},
      {{"cmd", "", "help"}, 7, "", "cmd [] [help]"},
      {{"cmd"}, 7, "", "cmd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::string call;
    auto record = [&](const char* mode, const Words& words) {
      call = mode;
      for (const auto& w : words) call += " [" + w + "]";
    };
    Modes modes;
    modes.run = [&](const Words& w) { record("run", w); };
    modes.cmd = [&](const Words& w) {
      record("cmd", w);
      return 7;  // cmd's own status is passed through
    };
    std::ostringstream err;
    EXPECT_EQ(dispatch(c.words, err, modes), c.status);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(call, c.call);
  }
}

}  // namespace
}  // namespace zav::entry
