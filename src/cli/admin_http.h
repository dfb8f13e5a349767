// One request to the admin API: a fresh connection, a 10-second limit on the whole exchange, and
// the answer read to its end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zav::cli {

struct AdminResponse {
  int status = 0;
  std::string statusLine;  // "404 Not Found"
  std::string body;
};

// Sends `method` to `url` with `body` (as application/json when non-empty). An unparsable URL is
// returned as the parser's error; a failure to get an answer as "无法连接管理端 ...".
// `limit` covers connecting, sending and reading the whole answer.
base::Result<AdminResponse> doRequest(std::string_view method, const std::string& url, std::string_view body,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zav::cli
