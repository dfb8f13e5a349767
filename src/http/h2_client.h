// HTTP/2 client connections (TLS with ALPN "h2", or cleartext by prior knowledge), multiplexed and
// shared per io_context and upstream host.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/client.h"
#include "http/dial.h"

namespace zav::http {

class H2ClientConn;

// Starts an HTTP/2 client session over an established stream; it runs on the stream's executor.
std::shared_ptr<H2ClientConn> startH2Client(std::shared_ptr<Stream> stream);
// Still accepting new streams (open, no GOAWAY received, stream ids left).
bool h2Usable(const H2ClientConn& conn);
// One exchange on the connection; must be called on the connection's executor. It returns at the
// response head while the request body may still be streaming (bidirectional calls): `req.body`
// must stay valid until the response body has ended, failed, or been cancelled.
Task<std::pair<base::Error, ClientResponse>> h2RoundTrip(const std::shared_ptr<H2ClientConn>& conn,
                                                        ClientRequest& req);

class H2ClientPool {
 public:
  std::shared_ptr<H2ClientConn> find(const asio::any_io_executor& ex, const std::string& authority);
  std::shared_ptr<H2ClientConn> add(const asio::any_io_executor& ex, const std::string& authority,
                                    std::shared_ptr<Stream> stream);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<H2ClientConn>> conns_;
};

// Cleartext HTTP/2 with prior knowledge, for gRPC upstreams without TLS: no outbound proxy, the
// system's connect limit.
class H2CTransport final : public RoundTripper {
 public:
  Task<std::pair<base::Error, ClientResponse>> roundTrip(ClientRequest& req) override;

 private:
  H2ClientPool pool_;
};

}  // namespace zav::http
