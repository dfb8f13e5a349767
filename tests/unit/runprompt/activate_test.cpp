/*
 * Checks how an answer to the public-address question becomes a base URL. The table in the first
 * test pins each accepted form to its http(s)://host:port result and each refused form to one of
 * four error texts. The prompt tests feed lines through a LineReader into ReadActivatePublicHost
 * and compare everything written to the output stream. A refused answer is expected to print its
 * error and ask again, an empty answer declines with an empty URL, and running out of lines
 * returns an EOF error.
 */
#include "runprompt/activate.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zav::runprompt {
namespace {

// Compared byte for byte with err.message(), so any change of wording in the code under test must
// be mirrored here; kBadAddress covers every refusal that is not a path, scheme or port problem.
constexpr std::string_view kBadAddress = "无效的外网地址，请重新输入";
constexpr std::string_view kHasPath = "外网地址请勿包含路径，仅输入 IP 或域名";
constexpr std::string_view kBadScheme = "仅支持 http 或 https 地址";
constexpr std::string_view kBadPort = "无效端口，请重新输入";

TEST(NormalizeActivatePublicHost, Answers) {
  struct Case {
    std::string_view answer;
    // ok chooses how this is read: the normalized URL when true, the expected error message when
    // false.
    std::string_view want;  // the URL, or the error text
    bool ok;
  } const cases[] = {
      {"", "", true},
      {" \t ", "", true},
      {"1.2.3.4", "http://1.2.3.4:6511", true},
      {"  1.2.3.4  ", "http://1.2.3.4:6511", true},
      {"HTTPS://1.2.3.4", "https://1.2.3.4:6511", true},
      {"1.2.3.4:8443", "http://1.2.3.4:8443", true},
      {"1.2.3.4:08443", "http://1.2.3.4:08443", true},  // the port as written
      {"1.2.3.4/", "http://1.2.3.4:6511", true},
      {"1.2.3.4//", "http://1.2.3.4:6511", true},
      {"1.2.3.4:", "http://1.2.3.4:6511", true},  // a bare colon is no port
      {"1.2.3.4?x=1#top", "http://1.2.3.4:6511", true},
      {"https://user:pw@Example.org:443/", "https://Example.org:443", true},
      {"[::1]", "http://[::1]:6511", true},
      {"[::1]:8443", "http://[::1]:8443", true},
      {"http://[2001:db8::1]", "http://[2001:db8::1]:6511", true},
      {"例子.中国", "http://例子.中国:6511", true},
      {"1.2.3.4/app", kHasPath, false},
      {"1.2.3.4/%2F", kHasPath, false},
      {"ftp://1.2.3.4", kBadScheme, false},
      {"1.2.3.4:0", kBadPort, false},
      {"1.2.3.4:65536", kBadPort, false},
      {"1.2.3.4:99999999999999999999", kBadPort, false},
      {"http://", kBadAddress, false},
      {"https:///x", kBadAddress, false},
      {"://1.2.3.4", kBadAddress, false},
      {"a b", kBadAddress, false},
      {"1.2.3.4:80a", kBadAddress, false},
      {"[::1", kBadAddress, false},
      {"[1.2.3.4]", kBadAddress, false},  // brackets are for IPv6 only
      {"[::1]x", kBadAddress, false},
      {"1.2.3.4/%zz", kBadAddress, false},
      {"%41.example", kBadAddress, false},  // escapes in hosts only for non-ASCII bytes
      {"1.2.3.4#%zz", kBadAddress, false},
      {"user^@1.2.3.4", kBadAddress, false},
      {"1.2.3.4\x7f", kBadAddress, false},
      {"@", kBadAddress, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto got = NormalizeActivatePublicHost(c.answer, 6511);
    // For accepted answers the message is streamed only to explain an unexpected error; for
    // refused answers value is streamed to show what came out instead.
    if (c.ok) {
      EXPECT_FALSE(got.err) << got.err.message();
      EXPECT_EQ(got.value, c.want);
    } else {
      EXPECT_EQ(got.err.message(), c.want) << got.value;
    }
  }
}

TEST(NormalizeActivatePublicHost, DefaultPortIsCheckedOnlyForAnAnswer) {
  EXPECT_EQ(NormalizeActivatePublicHost("1.2.3.4", 0).err.message(), "默认外网端口无效");
  EXPECT_EQ(NormalizeActivatePublicHost("1.2.3.4", 65536).err.message(), "默认外网端口无效");
  EXPECT_FALSE(NormalizeActivatePublicHost("", 0).err);
  EXPECT_EQ(NormalizeActivatePublicHost("1.2.3.4", 1).value, "http://1.2.3.4:1");
}

// The first line is refused with kHasPath and the second with kBadScheme; the third is trimmed and
// loses its trailing slash. The transcript is therefore prompt, error and newline twice, then a
// last prompt with nothing after it.
TEST(ReadActivatePublicHost, ExplainsAndAsksAgain) {
  std::istringstream in("1.2.3.4/app\nftp://h\n https://h:7000/ \n");
  std::ostringstream out;
  LineReader r(in);
  auto url = ReadActivatePublicHost(r, out, 6511);
  ASSERT_FALSE(url.err);
  EXPECT_EQ(url.value, "https://h:7000");
  const std::string prompt = "请输入外网 IP 或域名（直接回车则不启用外网）: ";
  EXPECT_EQ(out.str(), prompt + std::string(kHasPath) + "\n" + prompt + std::string(kBadScheme) +
                           "\n" + prompt);
}

TEST(ReadActivatePublicHost, EnterDeclinesAndEndOfInputFails) {
  {
    // An empty first line declines at once, and the line after it is left unread.
    std::istringstream in("\nnot read\n");
    std::ostringstream out;
    LineReader r(in);
    auto url = ReadActivatePublicHost(r, out, 6511);
    EXPECT_FALSE(url.err);
    EXPECT_EQ(url.value, "");
  }
  {
    std::istringstream in("http://\n1.2.3.4");
    std::ostringstream out;
    LineReader r(in);
    auto url = ReadActivatePublicHost(r, out, 6511);
    EXPECT_EQ(url.err.message(), "读取外网地址失败: EOF");
    EXPECT_TRUE(url.err.is(ErrEOF));
  }
}

}  // namespace
}  // namespace zav::runprompt
