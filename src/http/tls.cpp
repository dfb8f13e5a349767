/*
 * Builds OpenSSL contexts for TLS 1.2 and later. The server context loads a certificate chain and
 * key, checks they match, and picks the application protocol through an ALPN callback. The client
 * context verifies peers against the default trust paths unless told not to and advertises its
 * protocol list.
 */
#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

namespace zav::http {
namespace {

namespace ssl = boost::asio::ssl;

constexpr unsigned char alpnH2AndH1[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr unsigned char alpnH1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int selectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
  // The callback argument is only a flag: non-null lets h2 be chosen.
  const bool offerH2 = arg != nullptr;
  const unsigned char* ours = offerH2 ? alpnH2AndH1 : alpnH1;
  unsigned int oursLen = offerH2 ? sizeof alpnH2AndH1 : sizeof alpnH1;
  unsigned char* selected = nullptr;
  // SSL_select_next_proto picks the first entry of our list that the client also offers, so our
  // order wins. With no overlap, NOACK completes the handshake without ALPN and the connection is
  // served as HTTP/1.
  if (SSL_select_next_proto(&selected, outlen, ours, oursLen, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

base::Error sslError(std::string_view what) {
  // Uses the oldest queued OpenSSL error for the message and clears the queue so stale entries do
  // not reach later reports.
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return base::errorf("{}: {}", what, code != 0 ? buf : "unknown error");
}

}  // namespace

base::Result<TlsContextPtr> makeServerTLS(const std::string& certFile, const std::string& keyFile,
                                          bool offerH2) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // Disables renegotiation and makes the server's cipher order take precedence over the client's.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_use_certificate_chain_file(native, certFile.c_str()) != 1) {
    return sslError("open " + certFile);
  }
  if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return sslError("open " + keyFile);
  }
  if (SSL_CTX_check_private_key(native) != 1) return sslError("tls: private key does not match certificate");
  SSL_CTX_set_alpn_select_cb(native, selectAlpn, offerH2 ? reinterpret_cast<void*>(1) : nullptr);
  return ctx;
}

base::Result<TlsContextPtr> makeClientTLS(bool insecureSkipVerify, bool offerH2) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (insecureSkipVerify) {
    // verify_none accepts any peer certificate.
    ctx->set_verify_mode(ssl::verify_none);
  } else {
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
  }
  if (offerH2) {
    SSL_CTX_set_alpn_protos(native, alpnH2AndH1, sizeof alpnH2AndH1);
  } else {
    SSL_CTX_set_alpn_protos(native, alpnH1, sizeof alpnH1);
  }
  return ctx;
}

}  // namespace zav::http
