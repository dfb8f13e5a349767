#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace zav::base {

// Bytes from the operating system's cryptographically secure source.
Error secureRandom(void* buffer, std::size_t size);
// A random version-4 UUID text of the RFC 4122 variant, lower-case, 36 characters.
Result<std::string> newUUIDv4();
// 32 random bytes as 64 lower-case hexadecimal characters.
Result<std::string> newHexToken();

}  // namespace zav::base
