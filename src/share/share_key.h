// Random keys of shares and token keys (version-4 UUID texts).
#pragma once

#include <string>
#include <string_view>

#include "share/errors.h"

namespace zav::share {

Result<std::string> NewShareKey();
// A fresh UUID that differs from `shareKey`, so the key alone never doubles as the secret.
Result<std::string> NewTokenKey(std::string_view shareKey);

}  // namespace zav::share
