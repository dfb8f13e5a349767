#include "http/h2_client.h"

namespace zav::http {

class H2ClientConn {};

std::shared_ptr<H2ClientConn> startH2Client(std::shared_ptr<Stream> stream) {
  stream->close();
  return std::make_shared<H2ClientConn>();
}
bool h2Usable(const H2ClientConn&) { return false; }
Task<std::pair<base::Error, ClientResponse>> h2RoundTrip(const std::shared_ptr<H2ClientConn>&, ClientRequest&) {
  co_return std::pair<base::Error, ClientResponse>{base::Error::make("http2: not available"), ClientResponse{}};
}
std::shared_ptr<H2ClientConn> H2ClientPool::find(const asio::any_io_executor&, const std::string&) { return nullptr; }
std::shared_ptr<H2ClientConn> H2ClientPool::add(const asio::any_io_executor&, const std::string&, std::shared_ptr<Stream> s) {
  return startH2Client(std::move(s));
}
Task<std::pair<base::Error, ClientResponse>> H2CTransport::roundTrip(ClientRequest& req) {
  co_return co_await h2RoundTrip(nullptr, req);
}

}  // namespace zav::http
