/*
 * Checks FlagSet. An option takes one or two dashes and a value, either after = or as the next
 * word, and the last repeat wins. Parsing stops at the first non-option, at a lone -, at an empty
 * word or after --. Errors and help requests print to the given stream.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zav::cli {
namespace {

using Words = std::vector<std::string>;

TEST(FlagSet, ValuesAndStopRules) {
  struct Case {
    Words words;
    std::string value;
    Words rest;
  } const cases[] = {
      {{}, "def", {}},
      {{"-o", "x", "a"}, "x", {"a"}},
      {{"--o", "x"}, "x", {}},
      {{"-o=x=y", "a"}, "x=y", {"a"}},
      {{"--o="}, "", {}},
      {{"-o", "-h"}, "-h", {}},  // a text option takes the next word whatever it is
      {{"-o", "1", "-o", "2"}, "2", {}},
      {{"a", "-o", "x"}, "def", {"a", "-o", "x"}},
      {{"--", "-o", "x"}, "def", {"-o", "x"}},
      {{"-", "-o"}, "def", {"-", "-o"}},
      {{"", "-o"}, "def", {"", "-o"}},
  };
  // Each case gets a fresh FlagSet and stream. String returns a pointer that parse fills, and
  // nothing is printed on success.
  for (const auto& c : cases) {
    std::ostringstream out;
    FlagSet fs("t", out);
    const std::string* v = fs.String("o", "def", "u");
    base::Error err = fs.parse(c.words);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(fs.args(), c.rest);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(FlagSet, ComplaintsAndHelp) {
  struct Case {
    Words words;
    std::string complaint;  // empty: a help request
  } const cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-o"}, "flag needs an argument: -o"},
      {{"---o"}, "bad flag syntax: ---o"},
      {{"-=o"}, "bad flag syntax: -=o"},
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-o", "v", "--h=1"}, ""},
  };
  // On an error, parse prints the complaint line and then the defaults listing. A help request
  // prints only the listing and returns an error matching ErrHelp.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    std::ostringstream out;
    FlagSet fs("qrcode png", out);
    fs.String("o", "", "输出 PNG 文件路径");
    base::Error err = fs.parse(c.words);
    // Each option prints as a dash, its name and its type, then a tab-indented usage line. An
    // empty default is not shown.
    const std::string defaults = "Usage of qrcode png:\n  -o string\n    \t输出 PNG 文件路径\n";
    if (c.complaint.empty()) {
      EXPECT_TRUE(err.is(ErrHelp));
      EXPECT_EQ(out.str(), defaults);
    } else {
      EXPECT_EQ(err.message(), c.complaint);
      EXPECT_EQ(out.str(), c.complaint + "\n" + defaults);
    }
  }
}

TEST(FlagSet, DefaultsShowNonEmptyDefaultsQuoted) {
  std::ostringstream out;
  FlagSet fs("cmd", out);
  fs.String("admin", "http://h:1", "管理 HTTP 根地址");
  fs.printDefaults();
  EXPECT_EQ(out.str(), "  -admin string\n    \t管理 HTTP 根地址 (default \"http://h:1\")\n");
}

}  // namespace
}  // namespace zav::cli
