// QR codes of share payloads: error correction level M, the smallest version that holds the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zav::admin {

struct QRMatrix {
  int size = 0;               // modules per side, without quiet zone
  std::vector<bool> modules;  // row-major, true = dark
  bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * size + x)]; }
};

base::Result<QRMatrix> EncodeQR(std::string_view text);
// A square PNG of `pixels` per side: dark modules on white with a four-module quiet zone, the
// modules scaled by a whole factor and centred.
base::Result<std::string> RenderQRPNG(const QRMatrix& qr, int pixels = 256);

}  // namespace zav::admin
