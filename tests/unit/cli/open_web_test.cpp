/*
 * Checks ValidateOpenWebURL and OpenWebUI. Only plain http to 127.x, lowercase localhost, ::1 or
 * IPv4-mapped loopback is accepted, and the result gets a trailing slash. Other hosts, https, a
 * missing host or an unparsable URL give fixed messages. OpenWebUI starts the command named by
 * ZAV_OPEN_COMMAND and reports an exec failure.
 */
#include "cli/open_web.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zav::cli {
namespace {

TEST(ValidateOpenWebURL, OnlyLocalPlainHTTP) {
  struct Case {
    const char* in;
    const char* url;  // or the error
    bool ok;
  } const cases[] = {
      {"", "http://127.0.0.1:6510/", true},
      {"127.0.0.1:7000", "http://127.0.0.1:7000/", true},
      {"http://localhost:6510/", "http://localhost:6510/", true},
      {"http://127.9.8.7:1/admin", "http://127.9.8.7:1/admin/", true},
      {"http://[::1]:6510", "http://[::1]:6510/", true},
      {"http://[::ffff:127.0.0.1]:6510", "http://[::ffff:127.0.0.1]:6510/", true},
      {"http://192.168.1.5:6510", "管理页面仅允许本机访问（127.0.0.1、localhost 或 ::1），当前: \"192.168.1.5\"", false},
      {"http://LOCALHOST:1", "管理页面仅允许本机访问（127.0.0.1、localhost 或 ::1），当前: \"LOCALHOST\"", false},
      {"https://localhost:6510", "管理页面仅支持本机 http 访问，不支持 \"https\"", false},
      {"http://:6510", "管理页地址缺少主机名", false},
  };
  for (const auto& c : cases) {
    auto r = ValidateOpenWebURL(c.in);
    if (c.ok) {
      ASSERT_FALSE(r.err) << c.in << ": " << r.err.message();
      EXPECT_EQ(r.value, c.url);
    } else {
      EXPECT_EQ(r.err.message(), c.url) << c.in;
    }
  }
  // A bad percent escape is refused by the URL parser, so only the message prefix is fixed.
  auto bad = ValidateOpenWebURL("http://127.0.0.1:6510/%zz");
  EXPECT_EQ(bad.err.message().rfind("管理页地址无效: ", 0), 0u) << bad.err.message();
}

}  // namespace
}  // namespace zav::cli

namespace zav::cli {
namespace {

TEST(OpenWebUI, StartsTheOpenerOrSaysWhyNot) {
  ::setenv("ZAV_OPEN_COMMAND", "/bin/true", 1);
  // The opener is /bin/true, which exits successfully, so success here shows only that it was
  // started.
  auto ok = OpenWebUI("127.0.0.1:7000");
  ASSERT_FALSE(ok.err) << ok.err.message();
  EXPECT_EQ(ok.value, "http://127.0.0.1:7000/");

  ::setenv("ZAV_OPEN_COMMAND", "/nonexistent/opener", 1);
  // A missing opener gives the exec error, which names its path.
  EXPECT_EQ(OpenWebUI("").err.message(), "打开浏览器失败: exec: \"/nonexistent/opener\": No such file or directory");
  // Refused addresses never reach the opener.
  EXPECT_EQ(OpenWebUI("http://10.0.0.1").err.message(),
            "管理页面仅允许本机访问（127.0.0.1、localhost 或 ::1），当前: \"10.0.0.1\"");
  ::unsetenv("ZAV_OPEN_COMMAND");
}

}  // namespace
}  // namespace zav::cli
