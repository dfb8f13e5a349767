// Dialling with one time limit over the whole attempt (name lookup, connect and TLS handshake
// together), optionally ended early by a cancellation context.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "http/dial.h"

namespace zav::edge {

// Dials `spec` from the calling coroutine's executor, which the new stream lives on. When `limit`
// passes (or `ctx` ends) first, the caller gets the time-out (or cancellation) error at once; an
// attempt still under way is left to its own limits and whatever it opens late is closed.
http::Task<std::pair<base::Error, std::shared_ptr<http::Stream>>> dialWithin(http::DialSpec spec,
                                                                            std::chrono::milliseconds limit,
                                                                            base::ContextPtr ctx = nullptr);

}  // namespace zav::edge
