/*
 * Produces a double-quoted, escaped copy of a text by walking it one UTF-8 sequence at a time with
 * utf8proc. Each decoded rune is first checked against the named backslash escapes. It is then
 * kept as its original bytes when printable, or else written as a hex escape sized to its value.
 * Bytes that do not start a valid sequence are escaped one at a time.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include <fmt/format.h>

namespace zav::base {
namespace {

// Printable in the sense of the %q verb: letters, marks, numbers, punctuation, symbols and the
// ASCII space; other spaces, controls, format characters and unassigned runes are escaped.
bool isPrintable(utf8proc_int32_t rune) {
  if (rune == ' ') return true;
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t rune = 0;
    auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &rune);
    // A negative length marks bytes that are not UTF-8. Only the first such byte is escaped and
    // decoding resumes at the next one, so the bytes C3 28 give \xc3 followed by a literal "(".
    if (n <= 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(n);
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintable(rune)) {
      out.append(text.data() + i - static_cast<std::size_t>(n), static_cast<std::size_t>(n));
    } else if (rune < ' ' || rune == 0x7f) {
      out += fmt::format("\\x{:02x}", rune);
    } else if (rune < 0x10000) {
      out += fmt::format("\\u{:04x}", rune);
    } else {
      out += fmt::format("\\U{:08x}", rune);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zav::base
