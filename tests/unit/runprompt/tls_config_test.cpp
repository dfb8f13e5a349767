/*
 * Tests the TLS question flow and its helpers. readYesNo reads one line per attempt, maps a set of
 * yes and no words to a bool, uses the default for a blank line and repeats the prompt after
 * anything else. ReadTLSOptions asks the four edge questions only when the certificate files exist
 * in the working directory, then the four upstream questions. The insecure question is asked when
 * some upstream answer was yes and skipped when none was. LoadTLSOptionsFromEnv overlays
 * environment variables on answered options, and FormatTLSOptions prints a one-line summary.
 */
#include "runprompt/tls_config.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "temp_cwd.h"

namespace zav::runprompt {
namespace {

TEST(ReadYesNo, Answers) {
  // rejected counts refused answers before the accepted one: "nope", "2" and "ja" are each refused
  // before "y". A line of only tab and carriage return counts as blank and takes the default.
  struct Case {
    std::string input;
    bool def;
    bool want;
    int rejected;
  } const cases[] = {
      {"\n", true, true, 0},       {"\n", false, false, 0},    {"y\n", false, true, 0},
      {" YES \n", false, true, 0}, {"True\n", false, true, 0}, {"1\n", false, true, 0},
      {"n\n", true, false, 0},     {"No\n", true, false, 0},   {"FALSE\n", true, false, 0},
      {"0\n", true, false, 0},     {"\t\r\n", true, true, 0},  {"nope\n2\nja\ny\n", false, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    LineReader r(in);
    auto got = readYesNo(r, out, "Q", c.def);
    ASSERT_FALSE(got.err);
    EXPECT_EQ(got.value, c.want);
    // The bracket shows the default, and each refusal adds an error line followed by the same
    // prompt.
    std::string prompt = c.def ? "Q [Y]: " : "Q [N]: ";
    std::string want = prompt;
    for (int i = 0; i < c.rejected; ++i) want += "请输入 Y 或 N\n" + prompt;
    EXPECT_EQ(out.str(), want);
  }
}

// "maybe" is refused and "y" has no newline, so the reader hits end of input; the result is
// compared with ErrEOF through sameAs.
TEST(ReadYesNo, ReadErrorIsReturnedUnchanged) {
  std::istringstream in("maybe\ny");
  std::ostringstream out;
  LineReader r(in);
  auto got = readYesNo(r, out, "Q", true);
  EXPECT_TRUE(got.err.sameAs(ErrEOF));
}

// The edge defaults are Y for HTTP, WebSocket and gRPC and N for TCP, while every upstream
// question and the insecure question default to N.
constexpr std::string_view kCertsFound =
    "检测到 certs/localhost.crt，可启用边缘 HTTP/WS/gRPC/TCP 对外 TLS。\n";
constexpr std::string_view kEdgeQuestions =
    "边缘 HTTP 对外启用 TLS [Y]: 边缘 WebSocket 对外启用 TLS [Y]: "
    "边缘 gRPC 对外启用 TLS [Y]: 边缘 TCP 对外启用 TLS [N]: ";
constexpr std::string_view kNoCerts = "未找到边缘证书，四协议边缘入口均为明文。\n";
// The upstream questions run HTTP, WebSocket, TCP, gRPC, unlike the edge order, which puts gRPC
// before TCP.
constexpr std::string_view kUpstreamQuestions =
    "上游 HTTP 连接使用 TLS (https) [N]: 上游 WebSocket 连接使用 TLS (https) [N]: "
    "上游 TCP 连接使用 TLS [N]: 上游 gRPC 连接使用 TLS (https) [N]: ";
constexpr std::string_view kInsecureQuestion = "上游 TLS 跳过证书校验 (insecure) [N]: ";

// Owns the streams and reader for one run. The members are initialized in declaration order, so in
// already holds the input when reader binds to it.
struct Dialogue {
  std::istringstream in;
  std::ostringstream out;
  LineReader reader{in};
  explicit Dialogue(std::string input) : in(std::move(input)) {}
  base::Result<TLSOptions> run() { return ReadTLSOptions(reader, out); }
};

TEST(ReadTLSOptions, CertificatesPresentAndEnterEverywhere) {
  testing::TempCwd cwd;
  testing::TempCwd::writeCerts();
  // Nine blank lines answer four edge and four upstream questions with one to spare. Every
  // upstream answer falls back to N, so the insecure question is skipped and the ninth line stays
  // in the stream.
  Dialogue d("\n\n\n\n\n\n\n\n\nleft over\n");
  auto o = d.run();
  ASSERT_FALSE(o.err);
  TLSOptions want;
  want.EdgeHTTP = want.EdgeWS = want.EdgeGRPC = true;
  EXPECT_EQ(o.value, want);
  EXPECT_EQ(d.out.str(), std::string(kCertsFound) + std::string(kEdgeQuestions) +
                             std::string(kUpstreamQuestions));
  EXPECT_EQ(d.reader.readLine().value, "");  // the 9th line was not consumed
}

TEST(ReadTLSOptions, NoCertificatesSkipsTheEdgeQuestions) {
  testing::TempCwd cwd;
  // Without certificate files only the upstream questions run: n, y, n, y turn on WS and gRPC. The
  // fifth, blank line then answers the insecure question with its default N.
  Dialogue d("n\ny\nn\ny\n\n");
  auto o = d.run();
  ASSERT_FALSE(o.err);
  TLSOptions want;
  want.UpstreamWS = want.UpstreamGRPC = true;
  EXPECT_EQ(o.value, want);  // Enter on the insecure question keeps verification on
  EXPECT_EQ(d.out.str(), std::string(kNoCerts) + std::string(kUpstreamQuestions) +
                             std::string(kInsecureQuestion));
}

TEST(ReadTLSOptions, AnswersLandInTheirFields) {
  testing::TempCwd cwd;
  testing::TempCwd::writeCerts();
  // Edge: HTTP no, WS yes, gRPC no, TCP yes; upstream: HTTP no, WS no, TCP yes, gRPC no; insecure.
  Dialogue d("n\ny\nn\ny\nn\nn\ny\nn\ny\n");
  auto o = d.run();
  ASSERT_FALSE(o.err);
  TLSOptions want;
  want.EdgeWS = want.EdgeTCP = want.UpstreamTCP = want.UpstreamInsecure = true;
  EXPECT_EQ(o.value, want);
}

// Two answers cover upstream HTTP and WebSocket. The TCP question then finds no line, so the gRPC
// prompt is never printed and the error is ErrEOF.
TEST(ReadTLSOptions, EndOfInputStopsTheQuestions) {
  testing::TempCwd cwd;
  Dialogue d("\n\n");
  auto o = d.run();
  EXPECT_TRUE(o.err.sameAs(ErrEOF));
  EXPECT_EQ(d.out.str(),
            std::string(kNoCerts) +
                "上游 HTTP 连接使用 TLS (https) [N]: 上游 WebSocket 连接使用 TLS (https) [N]: "
                "上游 TCP 连接使用 TLS [N]: ");
}

// Accepted words are 1, true, y and yes in any case after trimming, including full-width spaces;
// "on", "t" and "yess" stay false.
TEST(EnvBool, OnlyFourWordsAreTrue) {
  for (const char* t : {"1", "true", "TRUE", "y", "Y", "yes", " Yes\t", "\u3000yes"}) {
    EXPECT_TRUE(envBool(t)) << t;
  }
  for (const char* f : {"", " ", "0", "no", "false", "on", "enable", "2", "yess", "t"}) {
    EXPECT_FALSE(envBool(f)) << f;
  }
}

// lookup returns an empty string for unset names, and an empty value leaves the answered field
// alone. A non-empty value replaces the field with envBool of it, so "on" turns UpstreamHTTP off
// while the empty ZAV_EDGE_TLS_HTTP keeps EdgeHTTP true.
TEST(LoadTLSOptionsFromEnv, NonEmptyVariablesWin) {
  std::map<std::string, std::string> env;
  auto lookup = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  TLSOptions answered;
  answered.UpstreamHTTP = true;
  answered.EdgeHTTP = true;

  EXPECT_EQ(LoadTLSOptionsFromEnv(answered, lookup), answered);

  env = {{"ZAV_UPSTREAM_TLS_HTTP", "on"}, {"ZAV_EDGE_TLS_HTTP", ""}};
  TLSOptions want = answered;
  want.UpstreamHTTP = false;
  EXPECT_EQ(LoadTLSOptionsFromEnv(answered, lookup), want);

  // Each variable sets its own field.
  const std::pair<const char*, bool TLSOptions::*> vars[] = {
      {"ZAV_EDGE_TLS_HTTP", &TLSOptions::EdgeHTTP},
      {"ZAV_EDGE_TLS_WS", &TLSOptions::EdgeWS},
      {"ZAV_EDGE_TLS_GRPC", &TLSOptions::EdgeGRPC},
      {"ZAV_EDGE_TLS_TCP", &TLSOptions::EdgeTCP},
      {"ZAV_UPSTREAM_TLS_HTTP", &TLSOptions::UpstreamHTTP},
      {"ZAV_UPSTREAM_TLS_WS", &TLSOptions::UpstreamWS},
      {"ZAV_UPSTREAM_TLS_TCP", &TLSOptions::UpstreamTCP},
      {"ZAV_UPSTREAM_TLS_GRPC", &TLSOptions::UpstreamGRPC},
      {"ZAV_UPSTREAM_TLS_INSECURE", &TLSOptions::UpstreamInsecure},
  };
  // Each pass sets only one variable to "1" over all-false options, so exactly one field may turn
  // true.
  for (const auto& [name, field] : vars) {
    env = {{name, "1"}};
    TLSOptions one;
    one.*field = true;
    EXPECT_EQ(LoadTLSOptionsFromEnv(TLSOptions{}, lookup), one) << name;
  }
}

// Calling without a lookup reads the real process environment. The variable is removed before the
// check so that a failed expectation cannot leave it set for later tests.
TEST(LoadTLSOptionsFromEnv, ReadsTheProcessEnvironment) {
  ::setenv("ZAV_EDGE_TLS_TCP", "1", 1);
  TLSOptions got = LoadTLSOptionsFromEnv(TLSOptions{});
  ::unsetenv("ZAV_EDGE_TLS_TCP");
  EXPECT_TRUE(got.EdgeTCP);
}

// The summary prints edge flags, then upstream flags. The insecure note is added only when
// UpstreamInsecure is set and some upstream flag is true: insecureOnly has a true edge flag but no
// upstream TLS, so it gets no note.
TEST(FormatTLSOptions, SummaryLine) {
  auto format = [](const TLSOptions& o) {
    std::ostringstream out;
    FormatTLSOptions(out, o);
    return out.str();
  };
  EXPECT_EQ(format({}),
            "TLS: 边缘 HTTP=false WS=false gRPC=false TCP=false | 上游 HTTP=false WS=false "
            "gRPC=false TCP=false\n");

  // gRPC is printed before TCP on both sides.
  TLSOptions o;
  o.EdgeGRPC = o.UpstreamGRPC = true;
  EXPECT_EQ(format(o),
            "TLS: 边缘 HTTP=false WS=false gRPC=true TCP=false | 上游 HTTP=false WS=false "
            "gRPC=true TCP=false\n");
  o.UpstreamInsecure = true;
  EXPECT_EQ(format(o),
            "TLS: 边缘 HTTP=false WS=false gRPC=true TCP=false | 上游 HTTP=false WS=false "
            "gRPC=true TCP=false (上游跳过证书校验)\n");

  // The note only matters when some upstream uses TLS.
  TLSOptions insecureOnly;
  insecureOnly.UpstreamInsecure = true;
  insecureOnly.EdgeTCP = true;
  EXPECT_EQ(format(insecureOnly),
            "TLS: 边缘 HTTP=false WS=false gRPC=false TCP=true | 上游 HTTP=false WS=false "
            "gRPC=false TCP=false\n");
}

}  // namespace
}  // namespace zav::runprompt
