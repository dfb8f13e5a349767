/*
 * Defines each share error once as a named object, so callers test an error by identity with
 * isError rather than by its message text.
 */
#include "share/errors.h"

namespace zav::share {

const Error ErrNotFound = Error::make("记录不存在");
const Error ErrShareDisabled = Error::make("share 已禁用");
const Error ErrShareExpired = Error::make("share 已过期");
const Error ErrShareQuotaExceeded = Error::make("share 流量配额已用尽");
const Error ErrTokenNotFound = Error::make("token 不存在");
const Error ErrInvalidTokenKey = Error::make("token_key 无效");
const Error ErrNotShareOwner = Error::make("非 Share 所有者");
const Error ErrInvalidOwnerToken = Error::make("owner token 无效");

}  // namespace zav::share
