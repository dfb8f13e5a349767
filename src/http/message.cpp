/*
 * Sends a whole small answer: Content-Type, an exact Content-Length and the status go out before
 * the body's single write.
 */
#include "http/message.h"

namespace zav::http {

Task<void> writeSimple(ResponseWriter& w, int status, std::string_view contentType, std::string_view body) {
  w.header().set("Content-Type", std::string(contentType));
  w.header().set("Content-Length", std::to_string(body.size()));
  w.writeHeader(status);
  co_await w.write(asio::buffer(body));
}

}  // namespace zav::http
