// One admitted TCP edge connection carried to its upstream. An upstream that ends or fails does not
// end the client's connection: the session waits, silent, until a switch installs another upstream
// or the client leaves. A switch may come from any thread; the session's whole state lives on the
// client connection's executor, so the switcher dials there and installs its connection there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "base/error.h"
#include "http/asio.h"
#include "http/stream.h"
#include "http/tls.h"
#include "listeners/tls.h"

namespace zav::edge {

class TCPSessionRegistry;

// How a listener's bridges reach their upstreams.
struct UpstreamDialConfig {
  http::TlsContextPtr tls;  // null: plain TCP
  bool insecureSkipVerify = false;
  // Lookup, connect and TLS handshake together.
  std::chrono::milliseconds dialTimeout{5000};
  std::chrono::seconds keepAlive{30};
  // How often a client-side wait for a switch looks whether the client is still there.
  std::chrono::milliseconds clientRecheck{50};
};

// TLS towards the upstream when the listener asks for it (TLS 1.2 at least, no application
// protocol offered, verification as configured).
base::Result<std::shared_ptr<const UpstreamDialConfig>> newUpstreamDialConfig(
    const std::optional<listeners::UpstreamTLS>& upTLS, std::chrono::milliseconds dialTimeout);

class TCPBridgeSession : public std::enable_shared_from_this<TCPBridgeSession> {
 public:
  // Tells, without reading, whether the client has left: its end-of-stream or failure, or an
  // aborted-operation error when this process closed it. Consulted while the client pump waits for
  // a switch, when nobody reads the client.
  using ClientProbe = std::function<http::error_code()>;

  TCPBridgeSession(TCPSessionRegistry* reg, std::string sessionKey, std::string shareKey,
                   std::shared_ptr<http::Stream> client, std::string listenerName,
                   std::shared_ptr<const UpstreamDialConfig> dialer, std::string upstreamAddr, ClientProbe clientGone);
  ~TCPBridgeSession();

  // Runs on the client's executor until the client pump ends; the connection is closed and the
  // session off the live list when it returns.
  http::Task<void> Run();
  // Dials `addr` and makes it the upstream; on failure the old upstream stays and the error reads
  // "upstream_dial_failed: ...". A session that ended meanwhile answers ErrTCPSessionNotConnected.
  http::Task<base::Error> SwitchUpstream(std::string addr);

 private:
  enum class Wake { upstream, closed, clientGone };
  struct PumpEnd;

  static http::Task<base::Error> switchOnExecutor(std::shared_ptr<TCPBridgeSession> self, std::string addr);
  static http::Task<void> upstreamPump(std::shared_ptr<TCPBridgeSession> self);
  http::Task<std::pair<base::Error, std::shared_ptr<http::Stream>>> dialUpstream(std::string addr);
  http::Task<PumpEnd> pumpClientToUpstream();
  http::Task<PumpEnd> pumpUpstreamToClient();
  http::Task<PumpEnd> writeToUpstream(std::size_t n);
  http::Task<Wake> waitUpstreamSwitch(const http::Stream* old, bool watchClient, http::error_code* clientErr);
  http::Task<Wake> waitNextUpstream(bool watchClient, http::error_code* clientErr);
  http::Task<Wake> waitFor(const http::Stream* notThis, bool watchClient, http::error_code* clientErr);
  void notifyUpstreamChanged();
  void finish();

  TCPSessionRegistry* reg_;
  std::string sessionKey_;
  std::string shareKey_;
  std::shared_ptr<http::Stream> client_;
  std::string listenerName_;
  std::shared_ptr<const UpstreamDialConfig> dialer_;
  ClientProbe clientGone_;
  http::asio::any_io_executor executor_;

  // Touched only on executor_, which takes the place of a lock.
  std::string upstreamAddr_;
  std::shared_ptr<http::Stream> upstream_;
  bool closed_ = false;
  bool upstreamPumpRunning_ = false;
  // Never expires; cancelling it wakes every wait at once.
  http::asio::steady_timer changed_;
  http::asio::steady_timer recheck_;
  std::vector<char> clientBuf_;
  std::vector<char> upstreamBuf_;
};

}  // namespace zav::edge
