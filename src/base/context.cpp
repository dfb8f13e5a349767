/*
 * Implements cancellable contexts around a shared State that keeps the done flag, the reason and
 * the pending callbacks under one mutex. A child registers a callback on its parent that cancels
 * the child through a weak pointer. The child's destructor removes that registration.
 */
#include "base/context.h"

#include <map>
#include <mutex>
#include <vector>

namespace zav::base {

const Error ErrCanceled = Error::make("context canceled");

struct Context::State {
  std::mutex mu;
  Error reason;
  bool done = false;
  // Ids start at 1, so 0, which onDone returns when it ran the callback at once, never names a
  // registration.
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Callback> callbacks;
  // The parent's registration that cancels us; removed when we go, so a long-lived parent does not
  // collect callbacks of children that are long gone.
  std::weak_ptr<State> parent;
  std::uint64_t parentCallback = 0;

  static void cancel(const std::shared_ptr<State>& self, Error why) {
    std::map<std::uint64_t, Callback> toRun;
    {
      std::lock_guard lock(self->mu);
      if (self->done) return;
      self->done = true;
      // An empty reason becomes ErrCanceled, so err() is never empty once the context is done.
      self->reason = why ? std::move(why) : ErrCanceled;
      // Swapping empties the map, so each callback runs once, and removeCallback afterwards finds
      // nothing to remove.
      toRun.swap(self->callbacks);
    }
    // Run outside the lock: a callback may cancel children, which register back here.
    for (auto& [id, cb] : toRun) cb(self->reason);
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context::~Context() {
  if (auto parent = state_->parent.lock()) {
    std::lock_guard lock(parent->mu);
    parent->callbacks.erase(state_->parentCallback);
  }
}

std::shared_ptr<Context> Context::background() { return std::shared_ptr<Context>(new Context()); }

std::shared_ptr<Context> Context::child() {
  auto c = std::shared_ptr<Context>(new Context());
  std::weak_ptr<State> weak = c->state_;
  // The child is held weakly, so the parent's registration does not keep the child alive.
  std::uint64_t id = onDone([weak](const Error& why) {
    if (auto s = weak.lock()) State::cancel(s, why);
  });
  c->state_->parent = state_;
  c->state_->parentCallback = id;
  return c;
}

void Context::cancel(Error reason) { State::cancel(state_, std::move(reason)); }

bool Context::done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::err() const {
  std::lock_guard lock(state_->mu);
  return state_->reason;
}

std::uint64_t Context::onDone(Callback cb) {
  Error reason;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      std::uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(cb));
      return id;
    }
    reason = state_->reason;
  }
  // Already done: the callback runs now, on the caller's thread, with the stored reason.
  cb(reason);
  return 0;
}

void Context::removeCallback(std::uint64_t id) {
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace zav::base
