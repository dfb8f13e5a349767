// A QR code of a payload, drawn with block characters in the console or saved as a PNG file.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::cli {

// The symbol with a four-module quiet zone, one line per module row, then the payload itself.
base::Error PrintQRCodeTerminal(std::ostream& out, std::string_view payload);

// Writes the 256-pixel PNG to `outputPath` (or `defaultName` when that is empty) unless a file is
// already there, in which case it only says so.
base::Error SaveQRCodePNG(std::ostream& out, std::string_view payload, const std::string& outputPath,
                          const std::string& defaultName);

}  // namespace zav::cli
