/*
 * Checks QR output. The terminal printer draws the code inside a four-module light border, two
 * columns per module, with light modules as full blocks and dark ones as spaces, then prints the
 * payload line. The PNG saver writes the RenderQRPNG image at 256 only when the target is absent
 * and reports 已保存 or 已存在. Both refuse an empty payload before any output.
 */
#include "cli/qr_print.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/qr_code.h"
#include "process.h"

namespace zav::cli {
namespace {

const std::string kPayload = R"({"type":9,"content":"http://127.0.0.1:6510/qrcode/mint/k?token_key=t"})";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(PrintQRCodeTerminal, DrawsLightModulesAsBlocksThenThePayload) {
  std::ostringstream out;
  ASSERT_FALSE(PrintQRCodeTerminal(out, kPayload));
  auto qr = admin::EncodeQR(kPayload);
  ASSERT_FALSE(qr.err);

  std::istringstream lines(out.str());
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // A code of size n prints n plus 8 rows, with four border modules on each side. For example,
  // size 25 gives 33 rows, plus one line for the payload.
  const int total = qr.value.size + 8;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(total) + 1);
  EXPECT_EQ(rows.back(), kPayload);
  const std::string block = "\u2588\u2588";
  for (int y = 0; y < total; ++y) {
    std::string expected;
    for (int x = 0; x < total; ++x) {
      const bool inside = x >= 4 && y >= 4 && x < total - 4 && y < total - 4;
      expected += inside && qr.value.dark(x - 4, y - 4) ? "  " : block;
    }
    ASSERT_EQ(rows[static_cast<std::size_t>(y)], expected) << "row " << y;
  }
}

TEST(QRCodeOutput, RefusesAnEmptyPayload) {
  std::ostringstream out;
  EXPECT_EQ(PrintQRCodeTerminal(out, "").message(), "二维码内容为空");
  EXPECT_EQ(SaveQRCodePNG(out, "", "x.png", "y.png").message(), "二维码内容为空");
  EXPECT_EQ(out.str(), "");
}

TEST(SaveQRCodePNG, WritesOnceAndLeavesExistingFiles) {
  zav::testing::TempDir dir;
  ::umask(022);
  // With umask 022 the file mode is expected to be rw-r--r--. The working directory moves into a
  // temporary one and is set back at the end.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto expected = admin::RenderQRPNG(admin::EncodeQR(kPayload).value, 256);
  ASSERT_FALSE(expected.err);

  std::ostringstream out;
  ASSERT_FALSE(SaveQRCodePNG(out, kPayload, "", "share-k-qrcode.png"));
  // A second save to the same name reports 已存在 and keeps the first file, even for a different
  // payload.
  ASSERT_FALSE(SaveQRCodePNG(out, "other payload", "", "share-k-qrcode.png"));
  EXPECT_EQ(out.str(), "已保存: share-k-qrcode.png\n已存在: share-k-qrcode.png\n");
  EXPECT_EQ(readFile("share-k-qrcode.png"), expected.value);
  EXPECT_EQ(std::filesystem::status("share-k-qrcode.png").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  // An explicit path replaces the default name, and an existing file there stays as it was.
  std::ostringstream out2;
  { std::ofstream("mine.png") << "keep"; }
  ASSERT_FALSE(SaveQRCodePNG(out2, kPayload, "mine.png", "share-z-qrcode.png"));
  EXPECT_EQ(out2.str(), "已存在: mine.png\n");
  EXPECT_EQ(readFile("mine.png"), "keep");
  // The default name is not used once an explicit path is given.
  EXPECT_FALSE(std::filesystem::exists("share-z-qrcode.png"));

  std::ostringstream out3;
  auto err = SaveQRCodePNG(out3, kPayload, "missing-dir/a.png", "d.png");
  EXPECT_EQ(err.message().rfind("写入文件: ", 0), 0u) << err.message();
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace zav::cli
