/*
 * Generates share and token keys as random version-4 UUID texts, redrawing any token key that
 * equals its share key.
 */
#include "share/share_key.h"

#include "base/random.h"

namespace zav::share {

Result<std::string> NewShareKey() { return base::newUUIDv4(); }

Result<std::string> NewTokenKey(std::string_view shareKey) {
  for (;;) {
    auto key = base::newUUIDv4();
    if (key.err || key.value != shareKey) return key;
  }
}

}  // namespace zav::share
