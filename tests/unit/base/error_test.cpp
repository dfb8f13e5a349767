/*
 * Checks that errors compare by identity through any depth of wrapf wrapping, never by message
 * text, and that a default Error is false and equal only to another default Error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace zav::base {
namespace {

const Error ErrSentinel = Error::make("sentinel");

TEST(Error, IdentitySurvivesAnyDepthOfWrapping) {
  Error inner = wrapf(ErrSentinel, "listeners[{}]: {}", 3);
  Error outer = wrapf(inner, "listener: {}");
  EXPECT_EQ(outer.message(), "listener: listeners[3]: sentinel");
  EXPECT_TRUE(isError(outer, ErrSentinel));
  EXPECT_TRUE(isError(outer, inner));
  EXPECT_FALSE(isError(inner, outer));
}

TEST(Error, SameMessageIsNotSameError) {
  Error lookalike = Error::make("sentinel");
  EXPECT_FALSE(isError(lookalike, ErrSentinel));
  // Formatting the sentinel into a new error copies only its text, so the new error does not match
  // it.
  EXPECT_FALSE(isError(errorf("{}", ErrSentinel), ErrSentinel));
  EXPECT_FALSE(isError(Error(), ErrSentinel));
  EXPECT_FALSE(static_cast<bool>(Error()));
  EXPECT_TRUE(isError(Error(), Error()));
}

TEST(Error, ResultCarriesValueOrError) {
  Result<int> ok = 7;
  Result<int> bad = ErrSentinel;
  EXPECT_TRUE(ok);
  EXPECT_EQ(ok.value, 7);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(isError(bad.err, ErrSentinel));
}

}  // namespace
}  // namespace zav::base
