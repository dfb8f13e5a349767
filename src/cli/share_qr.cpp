/*
 * Builds a share's QR payload from two admin requests, the share record for its token_key and the
 * mint base URL, and draws it either in the console or into a PNG file. If either request fails,
 * its error is returned before anything is drawn.
 */
#include "cli/share_qr.h"

#include "admin/qr_payload.h"
#include "cli/admin_client.h"
#include "cli/qr_print.h"

namespace zav::cli {

base::Result<std::string> shareMintQRPayload(std::string_view base, std::string_view key) {
  auto share = QRCodeGet(base, key);
  if (share.err) return share.err;
  auto mintBase = FetchShareMintBaseURL(base);
  if (mintBase.err) return mintBase.err;
  return admin::BuildShareQRPayload(admin::ShareMintURL(mintBase.value, key, share.value.TokenKey));
}

base::Error QRCodeShareShow(std::ostream& out, std::string_view base, std::string_view key) {
  auto payload = shareMintQRPayload(base, key);
  if (payload.err) return payload.err;
  return PrintQRCodeTerminal(out, payload.value);
}

base::Error QRCodeSharePNG(std::ostream& out, std::string_view base, std::string_view key,
                           const std::string& outputPath) {
  auto payload = shareMintQRPayload(base, key);
  if (payload.err) return payload.err;
  // The default name puts the key in the middle, e.g. key abc gives share-abc-qrcode.png.
  return SaveQRCodePNG(out, payload.value, outputPath, "share-" + std::string(key) + "-qrcode.png");
}

}  // namespace zav::cli
