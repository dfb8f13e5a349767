/*
 * Tests the CLI table printers: padding by display columns, where a CJK character counts as two,
 * the generic wide table, the share table, the token table and the mint response row. Columns are
 * joined by two spaces and each is as wide as its widest cell, the header included, with the last
 * column padded too.
 */
#include "cli/table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/time.h"

namespace zav::cli {
namespace {

using base::Instant;

std::string sharesTable(const std::vector<share::Share>& shares) {
  std::ostringstream out;
  PrintQRCodeShareTable(out, shares);
  return out.str();
}

// Text wider than the requested width comes back whole rather than shortened.
TEST(PadDisplayWidth, PadsByColumnsAndNeverCuts) {
  EXPECT_EQ(padDisplayWidth("ab", 4), "ab  ");
  EXPECT_EQ(padDisplayWidth("中", 4), "中  ");
  EXPECT_EQ(padDisplayWidth("中文字", 4), "中文字");
  EXPECT_EQ(padDisplayWidth("", 0), "");
}

// Short rows get empty cells, cells beyond the headers are dropped, and an empty row prints as
// blanks. With no headers nothing is printed, even when rows exist.
TEST(PrintWideTable, FitsRowsToTheHeaders) {
  std::ostringstream out;
  printWideTable(out, {"a", "bb"}, {{"x"}, {"1", "2", "dropped"}, {}});
  EXPECT_EQ(out.str(),
            "a  bb\n"
            "x    \n"
            "1  2 \n"
            "     \n");
  std::ostringstream none;
  printWideTable(none, {}, {{"x"}});
  EXPECT_EQ(none.str(), "");
}

TEST(PrintQRCodeShareTable, HeaderOnlyForNoShares) {
  // Header only, so it has no padding.
  EXPECT_EQ(sharesTable({}), "序号  主键  token_key  所有者  已使用流量(GB)  总流量(GB)  到期时间  状态  备注\n");
}

// Traffic is shown in GiB with three decimals (1610612736 → 1.500). A missing owner shows "-" and
// no expiry shows 永久. active and disabled become 启用 and 禁用; any other status is printed as is.
TEST(PrintQRCodeShareTable, AlignsChineseCells) {
  share::Share a;
  a.ID = 1;
  a.Key = "k1";
  a.TokenKey = "t1";
  a.UsedTraffic = share::Share{}.UsedTraffic + 1610612736;  // 1.5 GiB
  a.Status = "active";
  share::Share b;
  b.ID = 12;
  b.Key = "key-2";
  b.TokenKey = "tk";
  b.Owner = "张三";
  b.TotalTraffic = 1073741824;
  b.ExpireAt = base::atTime(std::chrono::year{2030} / 1 / 31, 23, 59, 59);
  b.Status = "disabled";
  b.Remark = "测试用";
  share::Share c = b;
  c.ID = 3;
  c.Owner = "bob";
  c.Status = "odd";
  c.Remark = "x";
  c.ExpireAt.reset();
  EXPECT_EQ(sharesTable({a, b, c}),
            "序号  主键   token_key  所有者  已使用流量(GB)  总流量(GB)  到期时间    状态  备注  \n"
            "1     k1     t1         -       1.500           0.000       永久        启用        \n"
            "12    key-2  tk         张三    0.000           1.000       2030-01-31  禁用  测试用\n"
            "3     key-2  tk         bob     0.000           1.000       永久        odd   x     \n");
}

// Times print in UTC as date and seconds, with the 900 ms dropped rather than rounded. TZ is set
// to a non-UTC zone to prove the local zone is ignored, and reset at the end; an empty operator
// gives a blank cell.
TEST(PrintShareTokenTable, NumbersRowsAndShowsUTC) {
  // The zone of the machine must not matter.
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  share::ShareToken t1{"aaaa", "小明", base::atTime(std::chrono::year{2026} / 3 / 4, 5, 6, 7) + std::chrono::milliseconds(900)};
  share::ShareToken t2{"bbbbbbbb", "", base::atTime(std::chrono::year{2026} / 12 / 31, 23, 0, 0)};
  std::ostringstream out;
  PrintShareTokenTable(out, {t1, t2});
  EXPECT_EQ(out.str(),
            "序号  操作者  token     创建时间           \n"
            "1     小明    aaaa      2026-03-04 05:06:07\n"
            "2             bbbbbbbb  2026-12-31 23:00:00\n");
  ::unsetenv("TZ");
  ::tzset();
}

// A mint response prints one header row and one value row; a null pointer prints nothing.
TEST(PrintMintResponse, OneRowOrNothing) {
  MintContent m{"tok", "edge.example", 6504, 6505, 6507, 6506, "http://a/qrcode/tcp/session", "http://a/qrcode/ping",
                "http://a/qrcode/tcp/session/upstream", 1, "http://a/qrcode/shares/k/reset"};
  std::ostringstream out;
  PrintMintResponse(out, &m);
  EXPECT_EQ(out.str(),
            "token  ip            http  grpc  ws    tcp   tcpSetup                     ping                  "
            "tcpUpstream                           isOwner  reset                         \n"
            "tok    edge.example  6504  6505  6507  6506  http://a/qrcode/tcp/session  http://a/qrcode/ping  "
            "http://a/qrcode/tcp/session/upstream  1        http://a/qrcode/shares/k/reset\n");
  std::ostringstream none;
  PrintMintResponse(none, nullptr);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace zav::cli
