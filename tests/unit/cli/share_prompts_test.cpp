/*
 * Tests the line-by-line dialogues that read share create, update and delete answers from an input
 * stream while writing prompts and complaints to an output stream. A rejected answer prints a
 * reason and the same prompt again, and end of input at a step ends the dialogue with an error
 * naming that step. The create helper masks the random key so transcripts can be compared exactly,
 * and date answers are built from the current UTC day.
 */
#include "cli/share_prompts.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "base/time.h"
#include "share/expire.h"

namespace zav::cli {
namespace {

// Prompts carry no line feed, so the next prompt or complaint follows on the same line in the
// transcript.
const std::string kTotal = "请输入总流量（GB）: ";
const std::string kExpire = "请输入到期时间（2030-01-31，可空=永久；须晚于今天）: ";
const std::string kStatusDefault = "请输入状态 [0=启用 1=禁用] [0]: ";
const std::string kStatus = "请输入状态 [0=启用 1=禁用]: ";
const std::string kRemark = "请输入 备注（可空）: ";
const std::string kBadGB = "无效 GB 数值，请输入 ≥0 的数字，如 1 或 1.5\n";

// tomorrow is the UTC day 24 hours from now, the earliest expiry the dialogue accepts.
std::string today() { return base::formatDay(base::utcDay(base::now())); }
std::string tomorrow() { return base::formatDay(base::utcDay(base::now() + std::chrono::hours(24))); }

// Runs the create dialogue and gives the transcript with the generated key replaced by KEY.
struct CreateRun {
  base::Result<ShareCreateAnswers> result;
  std::string transcript;
};
CreateRun create(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  CreateRun run;
  run.result = ReadQRCodeCreateInput(in, out);
  // Matches a lowercase version-4 UUID; it is static so it is compiled once.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  run.transcript = std::regex_replace(out.str(), uuid, "KEY");
  return run;
}

// Only the total needs an answer. Empty answers give no expiry, status active and an empty remark,
// and used traffic starts at 0. 1.5 GB is taken as 1.5 × 1073741824 = 1610612736 bytes.
TEST(ReadQRCodeCreateInput, DefaultsAfterTheTotal) {
  auto run = create("1.5\n\n\n\n");
  ASSERT_FALSE(run.result.err) << run.result.err.message();
  EXPECT_EQ(run.transcript, "请依次输入创建参数：\n已生成主键 key: KEY\n" + kTotal + "  -> 已换算为 1610612736 字节\n" +
                                kExpire + kStatusDefault + kRemark);
  const auto& a = run.result.value;
  EXPECT_TRUE(std::regex_match(a.key, std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ(a.usedTraffic, 0);
  EXPECT_EQ(a.totalTraffic, 1610612736);
  EXPECT_FALSE(a.expireAt);
  EXPECT_EQ(a.status, "active");
  EXPECT_EQ(a.remark, "");
}

// Total rejects abc, -1, blank, inf and 1e300 before 0.7 is accepted. Expiry rejects today and the
// impossible 2030-02-30, then takes tomorrow despite the spaces and \r. Status rejects x, calls 2
// out of range and reads +01 as 1, which gives disabled.
TEST(ReadQRCodeCreateInput, AsksAgainAfterWrongAnswers) {
  const std::string input = "abc\n-1\n\ninf\n1e300\n0.7\n" + today() + "\n2030-02-30\n  " + tomorrow() +
                            "\r\nx\n2\n+01\n  测试 备注 \n";
  auto run = create(input);
  ASSERT_FALSE(run.result.err) << run.result.err.message();
  const std::string refusedToday = "到期日期必须晚于今天（" + today() + "），留空表示永久\n";
  const std::string expected = "请依次输入创建参数：\n已生成主键 key: KEY\n" + kTotal + kBadGB + kTotal + kBadGB + kTotal +
                               "总流量不能为空\n" + kTotal + kBadGB + kTotal + kBadGB + kTotal +
                               "  -> 已换算为 751619276 字节\n" + kExpire + refusedToday + kExpire;
  ASSERT_EQ(run.transcript.substr(0, expected.size()), expected);
  // The invalid date is explained by the date parser in its own words, then asked again.
  const std::string rest = run.transcript.substr(expected.size());
  const std::string tail = kExpire + kStatusDefault + "无效输入，请输入 0 或 1\n" + kStatusDefault +
                           "状态请输入 0 或 1（0=启用 1=禁用）\n" + kStatusDefault + kRemark;
  ASSERT_GT(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
  // The date parser's message is not pinned; it must be one non-empty line.
  const std::string dateError = rest.substr(0, rest.size() - tail.size());
  EXPECT_FALSE(dateError.empty());
  EXPECT_EQ(dateError.back(), '\n');
  EXPECT_EQ(dateError.find('\n'), dateError.size() - 1);

  const auto& a = run.result.value;
  // 0.7 × 1073741824 = 751619276.8, and the fraction is dropped.
  EXPECT_EQ(a.totalTraffic, 751619276);  // 0.7 GiB truncated
  ASSERT_TRUE(a.expireAt);
  EXPECT_EQ(share::FormatExpireAt(a.expireAt), tomorrow());
  EXPECT_EQ(a.status, "disabled");
  EXPECT_EQ(a.remark, "测试 备注");
}

// A last line without a line feed is treated as end of input, so "1" fails at the total and a
// trailing remark fails at the remark step. After a rejected answer, EOF still fails the same
// step.
TEST(ReadQRCodeCreateInput, EndOfInputEndsWithTheStepError) {
  struct Case {
    std::string input;
    std::string error;
  } const cases[] = {
      {"", "读取总流量失败: EOF"},
      {"1", "读取总流量失败: EOF"},  // a last line without a line feed
      {"abc\n", "读取总流量失败: EOF"},
      {"1\n", "读取到期时间失败: EOF"},
      {"1\n\n", "读取状态失败: EOF"},
      {"1\n\n1\n", "读取 备注（可空） 失败: EOF"},
      {"1\n\n1\nremark", "读取 备注（可空） 失败: EOF"},
  };
  for (const auto& c : cases) {
    auto run = create(c.input);
    ASSERT_TRUE(run.result.err) << c.input;
    EXPECT_EQ(run.result.err.message(), c.error) << c.input;
  }
}

// Update needs a key (trimmed here to k-1) and, unlike create, has no status default, so a blank
// status is refused. A total of 2 gives 2147483648 bytes.
TEST(ReadQRCodeUpdateInput, RequiresKeyAndStatus) {
  std::istringstream in("\n  k-1 \n2\n\n\n1\n\n");
  std::ostringstream out;
  auto r = ReadQRCodeUpdateInput(in, out);
  ASSERT_FALSE(r.err) << r.err.message();
  const std::string keyPrompt = "请输入 主键 key（要更新的记录）: ";
  EXPECT_EQ(out.str(), "请依次输入更新参数：\n" + keyPrompt + "主键 key（要更新的记录） 不能为空\n" + keyPrompt + kTotal +
                           "  -> 已换算为 2147483648 字节\n" + kExpire + kStatus + "状态不能为空，请输入 0 或 1\n" +
                           kStatus + kRemark);
  EXPECT_EQ(r.value.key, "k-1");
  EXPECT_EQ(r.value.totalTraffic, 2147483648);
  EXPECT_FALSE(r.value.expireAt);
  EXPECT_EQ(r.value.status, "disabled");
  EXPECT_EQ(r.value.remark, "");

  // Input that ends after the key stops at the total step.
  std::istringstream cut("k\n");
  std::ostringstream ignored;
  EXPECT_EQ(ReadQRCodeUpdateInput(cut, ignored).err.message(), "读取总流量失败: EOF");
}

// A key of only spaces counts as empty and is asked again; empty input fails at once.
TEST(ReadQRCodeDeleteKey, AsksUntilAKeyComes) {
  const std::string prompt = "请输入 主键 key（要删除的记录）: ";
  std::istringstream in(" \nabc\n");
  std::ostringstream out;
  auto r = ReadQRCodeDeleteKey(in, out);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, "abc");
  EXPECT_EQ(out.str(), prompt + "主键 key（要删除的记录） 不能为空\n" + prompt);

  std::istringstream empty("");
  std::ostringstream out2;
  EXPECT_EQ(ReadQRCodeDeleteKey(empty, out2).err.message(), "读取 主键 key（要删除的记录） 失败: EOF");
}

}  // namespace
}  // namespace zav::cli
