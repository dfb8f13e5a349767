/*
 * Renders a share's QR payload either as console text or as a PNG file. The terminal path draws
 * the admin::EncodeQR matrix inside a quiet border, two characters per module, and prints the
 * payload below it. The PNG path leaves an existing file untouched; otherwise it encodes, renders
 * with RenderQRPNG at 256 and writes the bytes.
 */
#include "cli/qr_print.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "admin/qr_code.h"
#include "platform/console.h"

namespace zav::cli {
namespace {

constexpr int quietModules = 4;
// Light modules are drawn, dark ones left blank: on a dark console the blocks are the paper.
constexpr std::string_view lightModule = "\u2588\u2588";
constexpr std::string_view darkModule = "  ";

base::Error systemError(std::string_view op, const std::string& path, int errnum) {
  return base::errorf("{} {}: {}", op, path, std::strerror(errnum));
}

base::Error writeFile(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path, errno);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write continues from the bytes
      // already written.
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return systemError("write", path, e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return systemError("close", path, errno);
  return {};
}

}  // namespace

base::Error PrintQRCodeTerminal(std::ostream& out, std::string_view payload) {
  if (payload.empty()) return base::Error::make("二维码内容为空");
  auto qr = admin::EncodeQR(payload);
  if (qr.err) return base::wrapf(qr.err, "生成二维码: {}");
  platform::PrepareOutput();
  // Each side is the matrix size plus quietModules on both sides, so a 21-module code gives 29
  // rows of 29 cells, each row 58 characters wide.
  const int total = qr.value.size + 2 * quietModules;
  std::string text;
  for (int y = 0; y < total; ++y) {
    for (int x = 0; x < total; ++x) {
      const int mx = x - quietModules;
      const int my = y - quietModules;
      const bool inside = mx >= 0 && my >= 0 && mx < qr.value.size && my < qr.value.size;
      // Cells outside the matrix belong to the quiet zone and are drawn light.
      text += inside && qr.value.dark(mx, my) ? darkModule : lightModule;
    }
    text += '\n';
  }
  text += payload;
  text += '\n';
  out << text;
  out.flush();
  return {};
}

base::Error SaveQRCodePNG(std::ostream& out, std::string_view payload, const std::string& outputPath,
                          const std::string& defaultName) {
  if (payload.empty()) return base::Error::make("二维码内容为空");
  const std::string path = outputPath.empty() ? defaultName : outputPath;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    out << "已存在: " << path << "\n";
    out.flush();
    return {};
  }
  // Only a missing file (ENOENT) goes on to writing; any other stat failure, such as permission
  // denied, is returned.
  if (errno != ENOENT) return base::wrapf(systemError("stat", path, errno), "检查文件: {}");
  auto qr = admin::EncodeQR(payload);
  if (qr.err) return base::wrapf(qr.err, "生成 PNG: {}");
  auto png = admin::RenderQRPNG(qr.value, 256);
  if (png.err) return base::wrapf(png.err, "生成 PNG: {}");
  if (auto err = writeFile(path, png.value)) return base::wrapf(err, "写入文件: {}");
  out << "已保存: " << path << "\n";
  out.flush();
  return {};
}

}  // namespace zav::cli
