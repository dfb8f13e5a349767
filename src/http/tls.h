#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "base/error.h"

namespace zav::http {

using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// Server side: one certificate chain and key from PEM files, TLS 1.2 at least, ALPN choosing "h2"
// over "http/1.1" when `offerH2`.
base::Result<TlsContextPtr> makeServerTLS(const std::string& certFile, const std::string& keyFile,
                                          bool offerH2);

// Client side: TLS 1.2 at least, certificates verified against the system store unless
// `insecureSkipVerify`; `offerH2` advertises "h2" before "http/1.1".
base::Result<TlsContextPtr> makeClientTLS(bool insecureSkipVerify, bool offerH2);

}  // namespace zav::http
