// Error values of the share domain, recognised by identity (`isError`) through any wrapping.
#pragma once

#include "base/error.h"

namespace zav::share {

using base::Error;
using base::Result;

extern const Error ErrNotFound;            // "记录不存在"
extern const Error ErrShareDisabled;       // "share 已禁用"
extern const Error ErrShareExpired;        // "share 已过期"
extern const Error ErrShareQuotaExceeded;  // "share 流量配额已用尽"
extern const Error ErrTokenNotFound;       // "token 不存在"
extern const Error ErrInvalidTokenKey;     // "token_key 无效"
extern const Error ErrNotShareOwner;       // "非 Share 所有者"
extern const Error ErrInvalidOwnerToken;   // "owner token 无效"

}  // namespace zav::share
