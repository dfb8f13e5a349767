/*
 * Percent-encodes text for use as one URL path segment or one query component. Both loops copy
 * ASCII unreserved bytes unchanged and pass every other byte to appendPercent; they differ only in
 * the extra characters each keeps.
 */
#include "base/url_escape.h"

namespace zav::base {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Writes one byte as %XX in upper-case hex, high nibble first, so the byte 0x2F becomes "%2F".
void appendPercent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 0x0f]);
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '$': case '&': case '+': case ':': case '=': case '@':
        out.push_back(static_cast<char>(c));
        continue;
      default:
        break;
    }
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string escapeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

}  // namespace zav::base
