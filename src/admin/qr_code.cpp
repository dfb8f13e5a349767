#include "admin/qr_code.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zav::admin {
namespace {

constexpr int quietModules = 4;

void appendPNGData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

base::Result<QRMatrix> EncodeQR(std::string_view text) {
  std::string copy(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(copy.size()), reinterpret_cast<const unsigned char*>(copy.data()), 0,
                        QR_ECLEVEL_M),
      QRcode_free);
  if (!code) {
    if (errno == ERANGE) return base::Error::make("content too long to encode");
    return base::errorf("qrcode: {}", std::strerror(errno));
  }
  QRMatrix m;
  m.size = code->width;
  m.modules.resize(static_cast<std::size_t>(m.size * m.size));
  for (std::size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = (code->data[i] & 1) != 0;
  return m;
}

base::Result<std::string> RenderQRPNG(const QRMatrix& qr, int pixels) {
  const int total = qr.size + 2 * quietModules;
  const int scale = std::max(1, pixels / total);
  const int side = std::max(pixels, qr.size * scale);
  const int offset = (side - qr.size * scale) / 2;

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return base::Error::make("png: cannot create writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::Error::make("png: encoding failed");
  }
  png_set_write_fn(png, &out, appendPNGData, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(side));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      int mx = (x - offset) / scale, my = (y - offset) / scale;
      bool inside = x >= offset && y >= offset && mx < qr.size && my < qr.size;
      row[static_cast<std::size_t>(x)] = inside && qr.dark(mx, my) ? 0 : 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace zav::admin
