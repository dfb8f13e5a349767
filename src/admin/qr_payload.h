#pragma once

#include <string>
#include <string_view>

namespace zav::admin {

// <base>/qrcode/mint/<key>?token_key=<token_key>, key and token_key escaped.
std::string ShareMintURL(std::string_view mintBaseURL, std::string_view key, std::string_view tokenKey);
// {"type":9,"content":<mint URL>}
std::string BuildShareQRPayload(std::string_view mintURL);

}  // namespace zav::admin
