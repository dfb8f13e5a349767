// The admin API operations the cmd client uses. Each takes the admin base URL as given by -admin
// (one trailing "/" is dropped), sends one request and decodes the expected answer; any other
// status becomes "管理端返回 <status line>: <server message>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/mint_content.h"
#include "share/share.h"

namespace zav::cli {

struct ResetResult {
  share::Share share;  // only Key, TokenKey and Owner are filled
  std::string token;   // the owner's kept token
};

base::Result<std::vector<share::Share>> QRCodeList(std::string_view base);
base::Result<share::Share> QRCodeGet(std::string_view base, std::string_view key);
base::Result<share::Share> QRCodeCreate(std::string_view base, std::string_view key, std::int64_t used,
                                        std::int64_t total, const std::optional<base::Instant>& expireAt,
                                        std::string_view status, std::string_view remark);
base::Result<share::Share> QRCodeUpdate(std::string_view base, std::string_view key, std::int64_t total,
                                        const std::optional<base::Instant>& expireAt, std::string_view status,
                                        std::string_view remark);
base::Error QRCodeDelete(std::string_view base, std::string_view key);
base::Result<std::vector<share::ShareToken>> QRCodeListTokens(std::string_view base, std::string_view key);
base::Result<MintContent> QRCodeMint(std::string_view base, std::string_view key, std::string_view tokenKey,
                                     std::string_view owner);
base::Result<ResetResult> QRCodeReset(std::string_view base, std::string_view key, std::string_view tokenKey,
                                      std::string_view owner, std::string_view token);
// The base the server puts into mint URLs; the admin base itself when the server names none.
base::Result<std::string> FetchShareMintBaseURL(std::string_view base);

// The base URL the web console is opened at: http://127.0.0.1:6510 for a blank text, "http://"
// added to a text without scheme, one trailing "/" dropped otherwise.
std::string normalizeAdminURL(std::string_view text);

}  // namespace zav::cli
