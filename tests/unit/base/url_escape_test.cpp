/*
 * Checks the URL escapers. Path segments keep $&+:=@ but percent-encode / ; , ? space % and #.
 * Query components write a space as + and encode + & = and /, each byte in uppercase hex.
 */
#include "base/url_escape.h"

#include <gtest/gtest.h>

namespace zav::base {
namespace {

TEST(UrlEscape, PathSegment) {
  EXPECT_EQ(escapePathSegment("aZ09-_.~$&+:=@"), "aZ09-_.~$&+:=@");
  EXPECT_EQ(escapePathSegment("a/b;c,d?e f"), "a%2Fb%3Bc%2Cd%3Fe%20f");
  EXPECT_EQ(escapePathSegment("中"), "%E4%B8%AD");
  EXPECT_EQ(escapePathSegment("%#"), "%25%23");
}

TEST(UrlEscape, QueryComponent) {
  EXPECT_EQ(escapeQueryComponent("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(escapeQueryComponent("a b+c&d=e/f"), "a+b%2Bc%26d%3De%2Ff");
  EXPECT_EQ(escapeQueryComponent("中"), "%E4%B8%AD");
}

}  // namespace
}  // namespace zav::base
