// The answers every admin and public handler gives.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/message.h"

namespace zav::admin {

inline constexpr std::size_t MaxBodyBytes = 1048576;

// 200-style JSON answer: Content-Type application/json, the encoded value and a line feed.
http::Task<void> writeJSON(http::ResponseWriter& w, int status, std::string_view encodedJSON);
// A refusal in plain text: the message and a line feed, with "X-Content-Type-Options: nosniff".
http::Task<void> writeError(http::ResponseWriter& w, int status, std::string_view message);
// The request body, cut at MaxBodyBytes.
http::Task<base::Result<std::string>> readBody(http::Request& req);

}  // namespace zav::admin
