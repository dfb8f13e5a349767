// Error values in the style the whole code base uses: an operation returns an `Error` (empty on
// success). Sentinels are compared by identity, also through any depth of wrapping, so callers test
// `isError(err, ErrNotFound)` instead of comparing messages.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zav::base {

class Error {
 public:
  Error() = default;

  // A new error with its own identity (use for sentinels and one-off failures alike).
  static Error make(std::string message);
  // A new error whose message is `message` and which keeps `cause` reachable for `is`.
  static Error wrap(std::string message, Error cause);

  explicit operator bool() const { return impl_ != nullptr; }
  // The full text; empty for "no error".
  const std::string& message() const;
  // The wrapped error, or no error.
  Error cause() const;
  // True when this error or any error it wraps is `target` (by identity).
  bool is(const Error& target) const;
  // Identity, not message equality.
  bool sameAs(const Error& other) const { return impl_ == other.impl_; }

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

inline bool isError(const Error& err, const Error& target) { return err.is(target); }

// fmt-formatted error without a cause.
template <class... A>
Error errorf(fmt::format_string<A...> f, A&&... a) {
  return Error::make(fmt::format(f, std::forward<A>(a)...));
}

// fmt-formatted error wrapping `cause`; the cause's message fills the last `{}` of the format,
// so `wrapf(err, "listeners[{}]: {}", i)` reads "listeners[3]: <err>".
template <class... A>
Error wrapf(const Error& cause, fmt::format_string<A..., const std::string&> f, A&&... a) {
  return Error::wrap(fmt::format(f, std::forward<A>(a)..., cause.message()), cause);
}

// A value or an error; the value is meaningful only when there is no error.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Result(Error e) : err(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  explicit operator bool() const { return !err; }
};

}  // namespace zav::base

template <>
struct fmt::formatter<zav::base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zav::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
