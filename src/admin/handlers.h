// The share routes of one server and the state they share.
#pragma once

#include <memory>
#include <string>

#include "admin/options.h"
#include "admin/router.h"

namespace zav::share {
class Repository;
}
namespace zav::edge {
class ShareSessionRegistry;
class TCPSessionRegistry;
}  // namespace zav::edge

namespace zav::admin {

struct qrcodeHandlers {
  share::Repository* repo = nullptr;
  std::string mintBaseURL;
  EdgeAccess edge;
  ShareDisconnectFunc disconnect;  // admin server only
  edge::ShareSessionRegistry* sessions = nullptr;
  edge::TCPSessionRegistry* tcpSessions = nullptr;
};

// Handlers hold the state by shared pointer: it lives as long as any route does.
using HandlerState = std::shared_ptr<const qrcodeHandlers>;

// Share management (this server's own routes).
RouteHandler handleConfig(HandlerState h);
RouteHandler handleListShares(HandlerState h);
RouteHandler handleGetShareAdmin(HandlerState h);
RouteHandler handleGetSharePublic(HandlerState h);
RouteHandler handleCreateShare(HandlerState h);
RouteHandler handleUpdateShare(HandlerState h);
RouteHandler handleDeleteShare(HandlerState h);
RouteHandler handleListShareTokens(HandlerState h);
// Client access.
RouteHandler handleMint(HandlerState h);
RouteHandler handleResetShare(HandlerState h);
RouteHandler handleTCPSession(HandlerState h);
RouteHandler handleTCPSessionUpstream(HandlerState h);
RouteHandler handlePingUpstream(HandlerState h);
// The share's QR code as a PNG image.
RouteHandler handleShareQRPNG(HandlerState h);

// Register the admin server's or the public server's share routes; nothing without a repository.
void registerQRCodeRoutes(Router& r, qrcodeHandlers h);
void registerQRCodePublicRoutes(Router& r, qrcodeHandlers h);

}  // namespace zav::admin
