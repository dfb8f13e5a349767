// The share commands that ask their values on the console and then call the admin API.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "base/error.h"

namespace zav::cli {

base::Error runQRCodeCreate(const std::string& base, std::istream& in, std::ostream& out);
base::Error runQRCodeUpdate(const std::string& base, std::istream& in, std::ostream& out);
base::Error runQRCodeDelete(const std::string& base, std::istream& in, std::ostream& out);

}  // namespace zav::cli
