/*
 * Parses URL text into a ParsedURL and splits hosts, ports and query strings. parseURL cuts the
 * text in a fixed order: the fragment at the first "#", the scheme, the query at the first "?",
 * and then an authority after "//". Each piece goes through unescape with a Mode that decides
 * which escapes and bare characters are allowed. parseHost adds IPv6-literal and zone handling on
 * top of that. The host keeps its port until urlHostname or urlPort splits it.
 */
#include "base/url.h"

#include "base/quote.h"

#include <arpa/inet.h>

#include "base/strings.h"

namespace zav::base {
namespace {

// Only Host and Zone add checks in unescape; the other modes just decode each %XX.
enum class Mode { Host, Zone, Path, Fragment, UserPassword };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether an ASCII byte would need escaping in a host or zone; only those two modes need it.
bool hostNeedsEscape(unsigned char c) {
  static constexpr std::string_view kAllowed = "!$&'()*+,;=:[]<>\"-_.~";
  return !isAlnum(c) && kAllowed.find(static_cast<char>(c)) == std::string_view::npos;
}

base::Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // An escape needs two hex digits after the "%", so "%4" at the end or "%zz" fails. The
      // message shows up to three bytes starting at the "%".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return base::errorf("invalid URL escape {}", s.substr(i, 3));
      }
      int v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
      bool pct25 = s.substr(i, 3) == "%25";
      // In a host an escape may only stand for a non-ASCII byte, or be the "%25" of a zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && !pct25) {
        // "%41" fails here because a first digit below 8 marks an ASCII byte, while "%C3" passes.
        return base::errorf("invalid URL escape {}", s.substr(i, 3));
      }
      // In a zone, an escaped space, "%25" or a character allowed bare in a host is accepted. So
      // "%2D" decodes to "-", while "%2F" fails.
      if (mode == Mode::Zone && !pct25 && v != ' ' &&
          hostNeedsEscape(static_cast<unsigned char>(v))) {
        return base::errorf("invalid URL escape {}", s.substr(i, 3));
      }
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    // A bare ASCII byte outside the host set, such as "/" or a space, fails in a host or zone.
    // Bytes of 0x80 and above are copied as they are.
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && hostNeedsEscape(c)) {
      return base::errorf("invalid character {} in host name", base::quote(std::string(1, s[i])));
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

bool containsCTL(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// ":" followed by digits, or nothing at all.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
    if (!isAlnum(c) && kAllowed.find(ch) == std::string_view::npos) return false;
  }
  return true;
}

bool isIPv6Literal(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

base::Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // The last "]" closes the literal, and what follows it must be empty or ":digits".
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Error::make("missing ']' in host");
    if (!validOptionalPort(host.substr(close + 1))) {
      return base::errorf("invalid port {} after host", host.substr(close + 1));
    }
    std::size_t zone = host.substr(0, close).find("%25");
    // The address lies between "[" and either the zone's "%25" or the "]". For
    // "[fe80::1%25en0]:80" it is "fe80::1", which inet_pton must accept as IPv6.
    std::string_view literal = host.substr(1, (zone == std::string_view::npos ? close : zone) - 1);
    // Brackets are only for IPv6 addresses.
    auto ip = unescape(literal, Mode::Host);
    if (!ip || !isIPv6Literal(ip.value)) return base::Error::make("invalid IP-literal in host");
    if (zone != std::string_view::npos) {
      // With a zone, the text is decoded in three parts so that only the zone part gets zone
      // rules. The parts are "[fe80::1", then "%25en0" which becomes "%en0", and then "]:80".
      auto a = unescape(host.substr(0, zone), Mode::Host);
      if (!a) return a.err;
      auto b = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!b) return b.err;
      auto c = unescape(host.substr(close), Mode::Host);
      if (!c) return c.err;
      return a.value + b.value + c.value;
    }
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, the last colon starts the port. So "host:80" and "host:" pass, but "a:b"
    // fails.
    if (!validOptionalPort(host.substr(colon))) {
      return base::errorf("invalid port {} after host", host.substr(colon));
    }
  }
  return unescape(host, Mode::Host);
}

// Splits "scheme:rest"; no scheme (and the whole text as rest) when the prefix is not one.
base::Error splitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter, so a text starting with a digit, "+", "-" or "." has no
      // scheme.
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Error::make("missing protocol scheme");
      scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
    }
    // Any other byte, or reaching the end, leaves the whole text as the rest with no scheme; for
    // example, "a/b:c" has none.
    return {};
  }
  return {};
}

std::pair<std::string_view, std::string_view> splitHostPort(std::string_view host) {
  std::string_view port;
  if (std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

base::Result<ParsedURL> parseURL(std::string_view raw) {
  ParsedURL u;
  std::string_view frag;
  if (std::size_t hash = raw.find('#'); hash != std::string_view::npos) {
    frag = raw.substr(hash + 1);
    raw = raw.substr(0, hash);
  }
  if (containsCTL(raw)) return base::Error::make("invalid control character in URL");
  if (raw.empty()) return base::Error::make("empty url");

  std::string_view rest;
  if (auto err = splitScheme(raw, u.scheme, rest)) return err;
  u.scheme = toLowerASCII(u.scheme);

  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  // Text after a scheme that does not start with "/" is opaque, as in "mailto:x@y". It is returned
  // at once, without a host or a decoded path.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = rest;
      return u;
    }
    // A colon in the first segment would be mistaken for a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      // "1:x" reaches here with no scheme, because splitScheme stops at the leading digit.
      return base::Error::make("first path segment in URL cannot contain colon");
    }
  }

  // Without a scheme, "///x" is kept whole as a path instead of starting an authority.
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return base::Error::make("invalid userinfo");
      std::size_t colon = userinfo.find(':');
      // The user and password are decoded only to reject bad escapes; the decoded text is not
      // stored.
      if (auto user = unescape(userinfo.substr(0, colon), Mode::UserPassword); !user) {
        return user.err;
      }
      if (colon != std::string_view::npos) {
        if (auto pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword); !pass) {
          return pass.err;
        }
      }
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return host.err;
    u.host = std::move(host.value);
  }

  auto path = unescape(rest, Mode::Path);
  if (!path) return path.err;
  // rawPath keeps the escaped form and path keeps the decoded one, so "/a%20b" gives "/a b".
  u.rawPath = rest;
  u.path = std::move(path.value);

  if (!frag.empty()) {
    auto f = unescape(frag, Mode::Fragment);
    if (!f) return f.err;
    u.fragment = std::move(f.value);
  }
  return u;
}

// For "[::1]" the text after the last colon is ":1]", which holds a non-digit, so there is no port
// and the hostname is "::1". "[::1]:80" gives "::1" and "80".
std::string urlHostname(const ParsedURL& u) { return std::string(splitHostPort(u.host).first); }

std::string urlPort(const ParsedURL& u) { return std::string(splitHostPort(u.host).second); }

bool splitHostPort(std::string_view hp, std::string& host, std::string& port) {
  std::string_view h, p;
  if (!splitHostPort(hp, h, p)) return false;
  host.assign(h);
  port.assign(p);
  return true;
}

bool splitHostPort(std::string_view hp, std::string_view& host, std::string_view& port) {
  auto colon = hp.rfind(':');
  // A colon is required here. A bracketed host must be followed directly by it, and a bare host
  // may hold no ":", so "::1:80" fails. The port may be empty and is not checked for digits.
  if (colon == std::string_view::npos) return false;
  std::string_view h;
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return false;
    h = hp.substr(1, close - 1);
    if (h.find_first_of("[]") != std::string_view::npos) return false;
  } else {
    h = hp.substr(0, colon);
    if (h.find_first_of(":[]") != std::string_view::npos) return false;
  }
  if (hp.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return false;
  host = h;
  port = hp.substr(colon + 1);
  return true;
}

base::Result<std::string> unescapePathSegment(std::string_view segment) {
  return unescape(segment, Mode::Path);
}

namespace {

base::Result<std::string> unescapeQuery(std::string_view s) {
  std::string plus(s);
  for (char& c : plus) {
    // "+" becomes a space before decoding, so "%2B" still yields a literal "+".
    if (c == '+') c = ' ';
  }
  return unescape(plus, Mode::Path);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty pairs, pairs holding ";" and pairs with a bad escape are dropped. For example,
    // "a=1&&b&c=%zz" gives (a, 1) and (b, empty), with order and duplicates kept.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    auto value = unescapeQuery(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key.err || value.err) continue;
    out.emplace_back(std::move(key.value), std::move(value.value));
  }
  return out;
}

std::string queryValue(std::string_view rawQuery, std::string_view name) {
  // The first pair whose decoded key matches exactly wins. An absent key and an empty value both
  // give an empty string.
  for (auto& [k, v] : parseQuery(rawQuery)) {
    if (k == name) return v;
  }
  return {};
}

}  // namespace zav::base
