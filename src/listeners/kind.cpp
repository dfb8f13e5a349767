/*
 * Accepts a kind only when its text equals one of the four kind words exactly, so "HTTP" or "
 * http" is refused.
 */
#include "listeners/kind.h"

namespace zav::listeners {

const base::Error ErrInvalidUpstreamKind =
    base::Error::make("upstream_kind 必须是 http、ws、tcp 或 grpc");

base::Error ValidateUpstreamKind(const UpstreamKind& kind) {
  if (kind == kinds::HTTP || kind == kinds::WS || kind == kinds::TCP || kind == kinds::GRPC) {
    return {};
  }
  return ErrInvalidUpstreamKind;
}

}  // namespace zav::listeners
