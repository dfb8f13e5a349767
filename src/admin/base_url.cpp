#include "admin/base_url.h"

#include "base/strings.h"

namespace zav::admin {

std::string EffectiveListen(std::string_view listen) {
  std::string_view s = base::trimSpace(listen);
  return std::string(s.empty() ? DefaultAdminListen : s);
}

std::string BaseURL(std::string_view listen) {
  std::string s = EffectiveListen(listen);
  if (s.starts_with("http://") || s.starts_with("https://")) {
    if (s.ends_with('/')) s.pop_back();
    return s;
  }
  return "http://" + s;
}

}  // namespace zav::admin
