/*
 * Tests listener validation and the small property helpers. Validate checks one listener in a
 * fixed order and returns the first broken rule as a named error. ValidateList also requires
 * unique names and prefixes errors with the index while they still match with is(). The other
 * tests cover when edge TLS counts as on, the upstream scheme and the allowed upstream kinds.
 */
#include "listeners/listener.h"

#include <gtest/gtest.h>

namespace zav::listeners {
namespace {

Listener make(std::string name, std::string mode, std::string listen, std::string kind) {
  // Both TLS settings are left empty.
  return Listener{std::move(name), std::move(mode), std::move(listen), std::move(kind), {}, {}};
}

TEST(ListenerValidate, RulesApplyInOrder) {
  struct Case {
    Listener l;
    const base::Error* want;  // nullptr: valid
  };
  // The order is name, listen, upstream kind, mode, then the mode and kind pairing. The kind comes
  // before the mode, so a case with both empty reports the kind. Only empty strings fail the
  // required checks, and modes and kinds are case-sensitive.
  const Case cases[] = {
      {make("", "", "", ""), &ErrNameRequired},
      {make("a", "", "", ""), &ErrListenRequired},
      {make("a", "", ":1", ""), &ErrInvalidUpstreamKind},
      {make("a", "http", ":1", "HTTP"), &ErrInvalidUpstreamKind},
      {make("a", "http", ":1", "gRPC"), &ErrInvalidUpstreamKind},
      {make("a", "ws", ":1", "ws"), &ErrInvalidMode},
      {make("a", "HTTP", ":1", "http"), &ErrInvalidMode},
      {make("a", "tcp", ":1", "http"), &ErrTCPModeNeedsTCPKind},
      {make("a", "http", ":1", "tcp"), &ErrHTTPModeRejectsTCPKind},
      {make("a", "http", ":1", "http"), nullptr},
      {make("a", "http", ":1", "ws"), nullptr},
      {make("a", "http", ":1", "grpc"), nullptr},
      {make("a", "tcp", ":1", "tcp"), nullptr},
      // The address form is not judged here.
      {make(" ", "tcp", "not an address", "tcp"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.l.Name + "|" + c.l.Mode + "|" + c.l.Listen + "|" + c.l.UpstreamKind);
    base::Error err = Validate(c.l);
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(err.is(*c.want)) << err.message();
    }
  }
  EXPECT_EQ(ErrNameRequired.message(), "name 必填");
  EXPECT_EQ(ErrListenRequired.message(), "listen 必填");
  EXPECT_EQ(ErrInvalidUpstreamKind.message(), "upstream_kind 必须是 http、ws、tcp 或 grpc");
  EXPECT_EQ(ErrInvalidMode.message(), "mode 必须是 tcp 或 http");
  EXPECT_EQ(ErrTCPModeNeedsTCPKind.message(), "mode=tcp 时 upstream_kind 必须为 tcp");
  EXPECT_EQ(ErrHTTPModeRejectsTCPKind.message(), "mode=http 时 upstream_kind 不能为 tcp");
}

// An empty list is an error of its own. A duplicate is reported at the later index, here 3.
TEST(ListenerValidateList, ReportsFirstFailureWithIndex) {
  EXPECT_EQ(ValidateList({}).message(), "listener 列表不能为空");

  std::vector<Listener> list = {
      make("http_app", "http", ":1", "http"),
      make("http_ws", "http", ":2", "ws"),
      make("grpc", "http", ":3", "grpc"),
      make("http_app", "tcp", ":4", "tcp"),
  };
  EXPECT_EQ(ValidateList(list).message(), "listeners[3]: 重复的 name \"http_app\"");

  // A record's own rules come before the name comparison, and stay recognisable.
  list[3].Listen.clear();
  base::Error err = ValidateList(list);
  EXPECT_EQ(err.message(), "listeners[3]: listen 必填");
  EXPECT_TRUE(err.is(ErrListenRequired));

  list[3].Listen = ":4";
  list[3].Name = "tcp";
  EXPECT_FALSE(ValidateList(list));

  // A rule broken at index 1 is reported before any later record is looked at.
  list[1].UpstreamKind = "tcp";
  EXPECT_EQ(ValidateList(list).message(), "listeners[1]: mode=http 时 upstream_kind 不能为 tcp");

  // The name is quoted with escapes.
  std::vector<Listener> odd = {make("a\"b\n", "tcp", ":1", "tcp"),
                               make("a\"b\n", "tcp", ":2", "tcp")};
  // The name is printed in quotes, with the quote and line feed escaped.
  EXPECT_EQ(ValidateList(odd).message(), "listeners[1]: 重复的 name \"a\\\"b\\n\"");
}

// Edge TLS counts as on only when both certificate and key are set. The scheme is https only when
// the first upstream TLS field is true, whatever the second says. Kind returns the stored string
// unchecked, even when empty.
TEST(ListenerProperties, TLSSchemeAndKind) {
  Listener l = make("a", "http", ":1", "ws");
  EXPECT_FALSE(EdgeTLSEnabled(l));
  EXPECT_EQ(UpstreamScheme(l), "http");

  l.TLS = EdgeTLS{"c.crt", ""};
  EXPECT_FALSE(EdgeTLSEnabled(l));
  l.TLS = EdgeTLS{"", "c.key"};
  EXPECT_FALSE(EdgeTLSEnabled(l));
  l.TLS = EdgeTLS{"c.crt", "c.key"};
  EXPECT_TRUE(EdgeTLSEnabled(l));

  l.UpstreamTLS = UpstreamTLS{false, true};
  EXPECT_EQ(UpstreamScheme(l), "http");
  l.UpstreamTLS = UpstreamTLS{true, false};
  EXPECT_EQ(UpstreamScheme(l), "https");

  EXPECT_EQ(Kind(l), UpstreamKind{"ws"});
  l.UpstreamKind.clear();
  EXPECT_EQ(Kind(l), UpstreamKind{""});
}

// Only these exact lowercase strings pass; surrounding spaces are not trimmed.
TEST(ListenerKind, OnlyTheFourLowerCaseKinds) {
  for (const char* ok : {"http", "ws", "tcp", "grpc"}) {
    EXPECT_FALSE(ValidateUpstreamKind(UpstreamKind{ok})) << ok;
  }
  for (const char* bad : {"", "HTTP", "Ws", "udp", " tcp", "grpc "}) {
    EXPECT_TRUE(ValidateUpstreamKind(UpstreamKind{bad}).is(ErrInvalidUpstreamKind)) << bad;
  }
}

}  // namespace
}  // namespace zav::listeners
