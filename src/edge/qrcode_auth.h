// The token check in front of every HTTP-family edge request.
#pragma once

#include <string>

#include "edge/traffic_meter.h"
#include "http/message.h"

namespace zav::edge {

namespace asio = boost::asio;

inline constexpr std::string_view HeaderToken = "X-ZAV-Token";

// The refusal text for a failed resolution: the error's own text, or "invalid token".
std::string authErrorMessage(const base::Error& err);

// Admits the request only with a token that resolves to a usable share (counting bytes still in
// the traffic buffer), and serves it metered through `next`.
http::Handler QRCodeAuthMiddleware(EdgeServices services, http::Handler next);

}  // namespace zav::edge
