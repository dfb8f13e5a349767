/*
 * Builds small pieces of HTTP/1.1 output as text: the Date value, reason phrases and status lines,
 * header field lines, chunk size lines, and the rule for when a response may carry a body.
 */
#include "http/h1_format.h"

#include <boost/beast/http/status.hpp>

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace zav::http {

std::string_view httpDate() {
  // The date text is rebuilt only when the second changes, and each thread keeps its own copy, so
  // no lock is needed; the returned view points into this thread's buffer and changes on a later
  // call in a new second.
  thread_local std::time_t cachedSecond = 0;
  thread_local char text[64];
  thread_local std::size_t len = 0;
  std::time_t t = std::time(nullptr);
  if (t != cachedSecond) {
    std::tm gmt{};
    gmtime_r(&t, &gmt);
    // len is the count strftime wrote, without the terminating NUL, so the view never includes it.
    len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    cachedSecond = t;
  }
  return {text, len};
}

std::string_view statusText(int status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return {reason.data(), reason.size()};
}

void appendFields(std::string& out, const Headers& headers) {
  std::size_t size = out.size();
  // Each field adds its name and value plus ": " and "\r\n", hence the 4; for example "Host" with
  // "a.b" needs 4 + 3 + 4 = 11 bytes.
  for (const auto& f : headers) size += f.name.size() + f.value.size() + 4;
  out.reserve(size + 2);  // room for the blank line that usually follows
  for (const auto& f : headers) {
    out += f.name;
    out += ": ";
    out += f.value;
    out += "\r\n";
  }
}

std::string statusLine(int status) {
  std::string_view reason = statusText(status);
  std::string line;
  line.reserve(256);  // the head's fields usually follow
  line += "HTTP/1.1 ";
  char digits[16];
  // to_chars writes decimal digits without a terminator and ptr marks their end; 404 appends
  // "404".
  line.append(digits, std::to_chars(digits, digits + sizeof digits, status).ptr);
  line += ' ';
  line += reason;
  line += "\r\n";
  return line;
}

// For example 4096 gives "1000\r\n".
std::string chunkSizeLine(std::size_t n) { return fmt::format("{:x}\r\n", n); }

bool bodyAllowed(int status, std::string_view method) {
  if (method == "HEAD") return false;
  // A HEAD request never gets a body, and neither does a 1xx, 204 or 304 response.
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

}  // namespace zav::http
