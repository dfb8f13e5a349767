/*
 * Asks the operator for the public address at start-up and brings it into one form.
 * ReadActivatePublicHost prompts in a loop and passes each line to NormalizeActivatePublicHost. On
 * a bad answer it prints the message and asks again. It ends only on success, an empty answer or a
 * read error.
 */
#include "runprompt/activate.h"

#include <fmt/ostream.h>

#include <charconv>

#include "base/strings.h"
#include "base/url.h"

namespace zav::runprompt {

base::Result<std::string> NormalizeActivatePublicHost(std::string_view answer, int defaultPort) {
  std::string_view text = base::trimSpace(answer);
  if (text.empty()) return std::string();
  if (defaultPort < 1 || defaultPort > 65535) return base::Error::make("默认外网端口无效");

  std::string raw(text);
  if (raw.find("://") == std::string::npos) raw = "http://" + raw;
  auto u = base::parseURL(raw);
  std::string host = u ? base::urlHostname(u.value) : std::string();
  if (!u || host.empty()) return base::Error::make("无效的外网地址，请重新输入");

  // The path as written may only be slashes: an escaped slash is a path too.
  if (u.value.rawPath.find_first_not_of('/') != std::string::npos) {
    return base::Error::make("外网地址请勿包含路径，仅输入 IP 或域名");
  }
  const std::string& scheme = u.value.scheme;  // already lower case
  if (scheme != "http" && scheme != "https") return base::Error::make("仅支持 http 或 https 地址");

  std::string port = base::urlPort(u.value);
  if (port.empty()) port = std::to_string(defaultPort);
  long long n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
    return base::Error::make("无效端口，请重新输入");
  }

  bool bracket = host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", scheme, bracket ? "[" : "", host, bracket ? "]" : "", port);
}

base::Result<std::string> ReadActivatePublicHost(LineReader& in, std::ostream& out,
                                                 int defaultPort) {
  for (;;) {
    out << "请输入外网 IP 或域名（直接回车则不启用外网）: ";
    out.flush();
    auto line = in.readLine();
    if (!line) return base::wrapf(line.err, "读取外网地址失败: {}");
    auto url = NormalizeActivatePublicHost(base::trimSpace(line.value), defaultPort);
    if (url) return url;
    out << url.err.message() << "\n";
  }
}

}  // namespace zav::runprompt
