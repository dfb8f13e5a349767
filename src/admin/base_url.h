#pragma once

#include <string>
#include <string_view>

namespace zav::admin {

inline constexpr std::string_view DefaultAdminListen = "127.0.0.1:6510";

// The listen text without surrounding white space; the default admin address when that is empty.
std::string EffectiveListen(std::string_view listen);

// The admin base URL for an admin address: a URL is kept (minus one trailing "/"), a bare
// host:port gets "http://" in front as it is. A blank argument gives http://127.0.0.1:6510.
std::string BaseURL(std::string_view listen);

}  // namespace zav::admin
