#include "admin/reply.h"

#include <array>

namespace zav::admin {

http::Task<void> writeJSON(http::ResponseWriter& w, int status, std::string_view encodedJSON) {
  std::string body(encodedJSON);
  body.push_back('\n');
  co_await http::writeSimple(w, status, "application/json", body);
}

http::Task<void> writeError(http::ResponseWriter& w, int status, std::string_view message) {
  std::string body(message);
  body.push_back('\n');
  w.header().set("X-Content-Type-Options", "nosniff");
  co_await http::writeSimple(w, status, "text/plain; charset=utf-8", body);
}

http::Task<base::Result<std::string>> readBody(http::Request& req) {
  std::string body;
  std::array<char, 16384> buf;
  while (body.size() < MaxBodyBytes) {
    std::size_t room = std::min(buf.size(), MaxBodyBytes - body.size());
    auto r = co_await req.body->read(http::asio::buffer(buf.data(), room));
    body.append(buf.data(), r.n);
    if (r.ec == http::asio::error::eof) break;
    if (r.ec) co_return base::Error::make(r.ec.message());
  }
  co_return body;
}

}  // namespace zav::admin
