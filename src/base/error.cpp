/*
 * Errors are immutable shared records of a message and an optional cause; an error's identity is
 * its record's address.
 */
#include "base/error.h"

namespace zav::base {

struct Error::Impl {
  std::string message;
  Error cause;
};

Error Error::make(std::string message) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), Error()}));
}

Error Error::wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), std::move(cause)}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return impl_ ? impl_->message : empty;
}

Error Error::cause() const { return impl_ ? impl_->cause : Error(); }

bool Error::is(const Error& target) const {
  for (const Impl* p = impl_.get(); p != nullptr; p = p->cause.impl_.get()) {
    if (p == target.impl_.get()) return true;
  }
  // Two empty errors match. An empty target never matches a real error, because no link in the
  // chain is null.
  return !impl_ && !target.impl_;
}

}  // namespace zav::base
