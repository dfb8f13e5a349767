/*
 * Tests RunQRCodeSubcommand through a small run helper that captures three things: the returned
 * error's message, the text written to the output stream, and the text written to the complaint
 * stream. Requests go to a FakeAdmin. Its queued replies are served in the order queued, and its
 * recorded requests let a test check that usage errors stop before any HTTP call. The interactive
 * create, update and delete forms do not talk to the server; they call the callbacks held in
 * QRCodeActions.
 */
#include "cli/qrcode_cmd.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/flags.h"
#include "fake_admin.h"

namespace zav::cli {
namespace {

using Words = std::vector<std::string>;
using zav::testing::FakeAdmin;

struct Outcome {
  // Empty when the subcommand succeeded, because a default base::Error has an empty message.
  std::string err;  // the returned error's message
  std::string out;
  // Whatever the subcommand wrote to its error stream, such as flag parser complaints and usage.
  std::string complaints;
};

// The default empty QRCodeActions leaves create and update unwired, which is why the usage cases
// below expect "未配置交互创建" and "未配置交互更新".
Outcome run(const std::string& base, const Words& words, const QRCodeActions& actions = {}) {
  std::ostringstream out, err;
  Outcome o;
  o.err = RunQRCodeSubcommand(base, words, actions, out, err).message();
  o.out = out.str();
  o.complaints = err.str();
  return o;
}

TEST(RunQRCodeSubcommand, UsageMessagesBeforeAnyRequest) {
  FakeAdmin fake;
  struct Case {
    Words words;
    std::string err;
  } const cases[] = {
      {{}, "用法: cmd qrcode list|get|create|update|delete|mint|png|show"},
      {{"get"}, "用法: cmd qrcode get <key>"},
      {{"create"}, "未配置交互创建"},
      {{"update"}, "未配置交互更新"},
      {{"delete"}, "用法: cmd qrcode delete <key>"},
      {{"mint", "k", "t"}, "用法: cmd qrcode mint <key> <token_key> <owner>"},
      {{"reset", "k", "t", "o"}, "用法: cmd qrcode reset <key> <token_key> <owner> <token>"},
      {{"tokens"}, "用法: cmd qrcode tokens <key>"},
      {{"png"}, "用法: cmd qrcode png <key> [-o 文件]"},
      {{"show"}, "用法: cmd qrcode show <key>"},
      {{"Foo"}, "未知 qrcode 子指令: Foo"},
      {{"LIST"}, "未知 qrcode 子指令: LIST"},
  };
  // Covers wrong argument counts and unknown words. For example, mint with two arguments still
  // lacks the owner. Word matching is case-sensitive, so LIST is unknown.
  for (const auto& c : cases) {
    auto o = run(fake.base(), c.words);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // Checked once after every case: no case may have produced a request.
  EXPECT_TRUE(fake.requests().empty());
}

// Words after create are ignored, and delete without a key runs the remove action. The message of
// the action's error is returned unchanged.
TEST(RunQRCodeSubcommand, InteractiveFormsRunTheirActions) {
  std::vector<std::string> calls;
  QRCodeActions actions;
  actions.create = [&] { calls.push_back("create"); return base::Error(); };
  actions.update = [&] { calls.push_back("update"); return base::Error::make("boom"); };
  actions.remove = [&] { calls.push_back("delete"); return base::Error(); };
  EXPECT_EQ(run("http://unused", {"create", "extra"}, actions).err, "");
  EXPECT_EQ(run("http://unused", {"update"}, actions).err, "boom");
  EXPECT_EQ(run("http://unused", {"delete"}, actions).err, "");
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "update", "delete"}));
}

// Replies are consumed in queue order: the 204 answers the delete and the 200 answers the get. The
// get ignores its extra word and prints the row with the id padded to the column width.
TEST(RunQRCodeSubcommand, DeleteWithKeyAndExtraWords) {
  FakeAdmin fake;
  fake.reply("204 No Content", "");
  fake.reply("200 OK", R"({"id":1,"key":"K","token_key":"t","status":"active"})");
  auto del = run(fake.base(), {"delete", "K"});
  EXPECT_EQ(del.err, "");
  EXPECT_EQ(del.out, "删除成功: key=K\n");
  auto get = run(fake.base(), {"get", "K", "extra"});
  EXPECT_EQ(get.err, "");
  EXPECT_NE(get.out.find("\n1     K "), std::string::npos) << get.out;
}

// The second line naming the kept owner token appears only when the reply's token is non-empty.
TEST(RunQRCodeSubcommand, ResetReportsTheNewTokenKey) {
  FakeAdmin fake;
  fake.reply("200 OK", R"({"owner":"o","token":"tok","token_key":"new"})");
  fake.reply("200 OK", R"({"owner":"o","token":"","token_key":"new2"})");
  EXPECT_EQ(run(fake.base(), {"reset", "k", "t", "o", "tok"}).out,
            "重置成功: token_key=new owner=o\n所有者 token 保留: tok\n");
  EXPECT_EQ(run(fake.base(), {"reset", "k", "t", "o", "tok"}).out, "重置成功: token_key=new2 owner=o\n");
}

// png options use the flag parser's wording. An unknown flag prints the complaint followed by the
// option usage, and -h returns ErrHelp. None of these send a request.
TEST(RunQRCodeSubcommand, PngOptionsGoThroughTheParser) {
  FakeAdmin fake;
  auto bad = run(fake.base(), {"png", "k", "-x"});
  EXPECT_EQ(bad.err, "flag provided but not defined: -x");
  EXPECT_EQ(bad.complaints,
            "flag provided but not defined: -x\nUsage of qrcode png:\n  -o string\n    \t输出 PNG 文件路径\n");
  auto missing = run(fake.base(), {"png", "k", "-o"});
  EXPECT_EQ(missing.err, "flag needs an argument: -o");
  auto help = run(fake.base(), {"png", "k", "-h"});
  EXPECT_EQ(help.err, ErrHelp.message());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace zav::cli
