// A URL reader with the acceptance rules operators' answers are judged by: lenient where users
// are (non-ASCII host names, unbracketed colons), strict about escapes, control characters and
// host characters. Boost.URL is stricter than these rules on hosts, so this one is written out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zav::base {

struct ParsedURL {
  std::string scheme;   // lower case; empty when the text has none
  std::string opaque;   // set instead of host and path for "scheme:rest" without "//"
  std::string host;     // unescaped, with port and IPv6 brackets as written
  std::string rawPath;  // the path as written (escapes intact)
  std::string path;     // the path unescaped
  std::string rawQuery;
  std::string fragment;  // unescaped
};

base::Result<ParsedURL> parseURL(std::string_view raw);

// The host without port and without IPv6 brackets.
std::string urlHostname(const ParsedURL& u);
// The port digits, or empty (also for a trailing colon with nothing after it).
std::string urlPort(const ParsedURL& u);

// A path segment with its %XX escapes decoded.
base::Result<std::string> unescapePathSegment(std::string_view segment);

// The decoded name/value pairs of a raw query, in order ("+" is a space); pairs with a bad escape
// or a ";" are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);
// The first value of `name` in a raw query, or "" when absent.
std::string queryValue(std::string_view rawQuery, std::string_view name);

// Splits "host:port" or "[host]:port" the standard way: an IPv6 host must be in brackets, the
// port must be present, and no stray colons or brackets are allowed. The port is not checked.
bool splitHostPort(std::string_view hostport, std::string& host, std::string& port);
// The same with views into `hostport`, for callers on the request path.
bool splitHostPort(std::string_view hostport, std::string_view& host, std::string_view& port);

}  // namespace zav::base
