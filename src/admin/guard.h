// Who may use the admin server: peers on this machine, and requests that were not made by some
// other web site in the operator's browser (a Host that names this machine, and an Origin, when
// present, equal to that Host). Cross-site requests and DNS rebinding are refused.
#pragma once

#include "http/message.h"

namespace zav::admin {

bool adminRequestAllowed(const http::Request& req);
// Wraps the admin router: refused requests get 403 "仅允许本机访问".
http::Handler localhostOnly(http::Handler next);

}  // namespace zav::admin
