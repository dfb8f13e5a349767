/*
 * Fills buffers from getrandom and turns the bytes into lower-case hex identifiers. Both
 * identifier makers draw all their bytes in one secureRandom call and pass any failure on
 * unchanged.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace zav::base {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(hexDigits[bytes[i] >> 4]);
    out.push_back(hexDigits[bytes[i] & 0x0f]);
  }
}

}  // namespace

Error secureRandom(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop asks
  // again for the rest and retries on EINTR.
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorf("getrandom: {}", std::strerror(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> newUUIDv4() {
  unsigned char b[16];
  if (Error err = secureRandom(b, sizeof b)) return err;
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10. The byte
  // groups 4, 2, 2, 2 and 6 then print as 8-4-4-4-12 hex digits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  appendHex(out, b, 4);
  out.push_back('-');
  appendHex(out, b + 4, 2);
  out.push_back('-');
  appendHex(out, b + 6, 2);
  out.push_back('-');
  appendHex(out, b + 8, 2);
  out.push_back('-');
  appendHex(out, b + 10, 6);
  return out;
}

Result<std::string> newHexToken() {
  unsigned char b[32];
  if (Error err = secureRandom(b, sizeof b)) return err;
  std::string out;
  out.reserve(64);
  appendHex(out, b, sizeof b);
  return out;
}

}  // namespace zav::base
