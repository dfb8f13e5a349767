#include "admin/handlers.h"

#include "base/strings.h"

namespace zav::admin {
namespace {

HandlerState finish(qrcodeHandlers h) {
  if (!h.mintBaseURL.empty() && h.mintBaseURL.back() == '/') h.mintBaseURL.pop_back();
  return std::make_shared<const qrcodeHandlers>(std::move(h));
}

}  // namespace

void registerQRCodeRoutes(Router& r, qrcodeHandlers state) {
  if (state.repo == nullptr) return;
  auto h = finish(std::move(state));
  r.handle("GET", "/qrcode/config", handleConfig(h));
  r.handle("GET", "/qrcode/shares", handleListShares(h));
  r.handle("GET", "/qrcode/shares/{key}", handleGetShareAdmin(h));
  r.handle("POST", "/qrcode/shares", handleCreateShare(h));
  r.handle("PUT", "/qrcode/shares/{key}", handleUpdateShare(h));
  r.handle("DELETE", "/qrcode/shares/{key}", handleDeleteShare(h));
  r.handle("GET", "/qrcode/mint/{key}", handleMint(h));
  r.handle("POST", "/qrcode/shares/{key}/reset", handleResetShare(h));
  r.handle("GET", "/qrcode/shares/{key}/tokens", handleListShareTokens(h));
  r.handle("POST", "/qrcode/ping", handlePingUpstream(h));
  r.handle("POST", "/qrcode/tcp/session", handleTCPSession(h));
  r.handle("POST", "/qrcode/tcp/session/upstream", handleTCPSessionUpstream(h));
  r.handle("GET", "/qrcode/shares/{key}/qrcode.png", handleShareQRPNG(h));
}

void registerQRCodePublicRoutes(Router& r, qrcodeHandlers state) {
  if (state.repo == nullptr) return;
  state.disconnect = nullptr;
  auto h = finish(std::move(state));
  r.handle("GET", "/qrcode/shares/{key}", handleGetSharePublic(h));
  r.handle("GET", "/qrcode/mint/{key}", handleMint(h));
  r.handle("POST", "/qrcode/shares/{key}/reset", handleResetShare(h));
  r.handle("POST", "/qrcode/ping", handlePingUpstream(h));
  r.handle("POST", "/qrcode/tcp/session", handleTCPSession(h));
  r.handle("POST", "/qrcode/tcp/session/upstream", handleTCPSessionUpstream(h));
  r.handle("GET", "/qrcode/shares/{key}/qrcode.png", handleShareQRPNG(h));
}

}  // namespace zav::admin
