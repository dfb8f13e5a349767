// A share's QR code as the client shows it: the same payload as the QR image route and the web
// console, fetched from the running service.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::cli {

// {"type":9,"content":<mint URL>} for the share's current token_key.
base::Result<std::string> shareMintQRPayload(std::string_view base, std::string_view key);
base::Error QRCodeShareShow(std::ostream& out, std::string_view base, std::string_view key);
// Saves to `outputPath`, or to share-<key>-qrcode.png when that is empty.
base::Error QRCodeSharePNG(std::ostream& out, std::string_view base, std::string_view key,
                           const std::string& outputPath);

}  // namespace zav::cli
