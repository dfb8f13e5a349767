#include "http/h2_session.h"

namespace zav::http {

Task<void> serveH2(std::shared_ptr<Stream> stream, std::string, const Handler&, ConnectionPtr, bool, H2Upgrade*) {
  stream->close();
  co_return;
}

}  // namespace zav::http
