#pragma once

namespace zav::platform {

// Makes the console take and show UTF-8 before Chinese text, tables and QR codes are printed.
// Terminals here already speak UTF-8, so this does nothing on Linux.
void PrepareOutput();

}  // namespace zav::platform
