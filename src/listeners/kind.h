#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::listeners {

// The upstream protocol a listener carries. A text type rather than an enum: records may hold
// any text, and only validation decides what is acceptable.
struct UpstreamKind {
  std::string value;

  bool operator==(const UpstreamKind&) const = default;
  bool operator==(std::string_view text) const { return value == text; }
};

namespace kinds {
inline constexpr std::string_view HTTP = "http";
inline constexpr std::string_view WS = "ws";
inline constexpr std::string_view TCP = "tcp";
inline constexpr std::string_view GRPC = "grpc";
}  // namespace kinds

extern const base::Error ErrInvalidUpstreamKind;

// No error for the four kinds (exact, lower case), else ErrInvalidUpstreamKind.
base::Error ValidateUpstreamKind(const UpstreamKind& kind);

}  // namespace zav::listeners
