// Cancellation context: a done notification with the reason it ended, and children that end with
// their parent. Thread-safe; callbacks run on the thread that cancels (or at once on registration
// when the context has already ended).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace zav::base {

// The reason of a context cancelled without an explicit one ("context canceled").
extern const Error ErrCanceled;

class Context {
 public:
  using Callback = std::function<void(const Error&)>;

  // A context that never ends unless cancelled (the root).
  static std::shared_ptr<Context> background();
  // A child that ends when this context ends (with the same reason) or when cancelled itself.
  std::shared_ptr<Context> child();

  // Ends the context and its children with `reason` (ErrCanceled when empty); later calls do nothing.
  void cancel(Error reason = Error());

  bool done() const;
  // Empty while running, the reason once done.
  Error err() const;

  // Calls `cb` once when the context ends. Returns an id for `removeCallback`.
  std::uint64_t onDone(Callback cb);
  void removeCallback(std::uint64_t id);

  ~Context();

 private:
  Context();
  struct State;
  std::shared_ptr<State> state_;
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace zav::base
