/*
 * Tests the port questions and the listener list built from them. readPort is driven through a
 * LineReader with a default of 8000, and the output must hold one prompt per answer read plus
 * kInvalid after each refused answer. ReadEdgePorts asks four questions in a fixed order and fills
 * EdgePorts. BuildListeners runs inside a TempCwd, so whether the certificate files exist decides
 * if the edge TLS options take effect.
 */
#include "runprompt/ports.h"

#include <gtest/gtest.h>

#include <sstream>

#include "temp_cwd.h"

namespace zav::runprompt {
namespace {

// Printed after each refused answer, with its newline, before the same prompt is shown again.
constexpr std::string_view kInvalid = "无效端口，请输入 1-65535 之间的数字\n";

TEST(ReadPort, RetriesUntilAValidPort) {
  // Full-width spaces (U+3000) are trimmed like ASCII blanks, and a plus sign and leading zeros
  // are accepted. The last case has eight refusals before 7 is taken: out of range, non-numeric,
  // two numbers, negative, overflowing, hex and fractional.
  struct Case {
    std::string input;
    int want;
    int rejected;  // answers refused before the accepted one
  } const cases[] = {
      {"\n", 8000, 0},
      {"  8080 \t\n", 8080, 0},
      {"\u30009000\u3000\n", 9000, 0},
      {"+443\n", 443, 0},
      {"00080\n", 80, 0},
      {"1\n", 1, 0},
      {"65535\n", 65535, 0},
      {"0\n65536\nabc\n80 81\n-1\n99999999999999999999\n0x50\n8.5\n7\n", 7, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    LineReader r(in);
    auto port = readPort(r, out, "HTTP", 8000);
    ASSERT_FALSE(port.err) << port.err.message();
    EXPECT_EQ(port.value, c.want);

    std::string prompt = "请输入 HTTP 转发端口 [8000]: ";
    std::string want = prompt;
    // Builds the expected transcript: the first prompt, then an error line and another prompt for
    // each refusal, so 8 refusals give 9 prompts.
    for (int i = 0; i < c.rejected; ++i) want += std::string(kInvalid) + prompt;
    EXPECT_EQ(out.str(), want);
  }
}

// Four empty lines take every default. The prompts run together without newlines because the
// answers come from the input stream, not the output.
TEST(ReadEdgePorts, AsksInOrderWithDefaults) {
  std::istringstream in("\n\n\n\n");
  std::ostringstream out;
  LineReader r(in);
  auto ports = ReadEdgePorts(r, out);
  ASSERT_FALSE(ports.err);
  // The fields are in asking order: HTTP, WS, TCP, gRPC.
  EXPECT_EQ(ports.value, (EdgePorts{6504, 6507, 6506, 6505}));
  EXPECT_EQ(out.str(),
            "请输入 HTTP 转发端口 [6504]: 请输入 WS 转发端口 [6507]: "
            "请输入 TCP 转发端口 [6506]: 请输入 gRPC 转发端口 [6505]: ");
}

TEST(ReadEdgePorts, AnswersLandInTheirFields) {
  std::istringstream in("1\n2\n3\n4\n");
  std::ostringstream out;
  LineReader r(in);
  EXPECT_EQ(ReadEdgePorts(r, out).value, (EdgePorts{1, 2, 3, 4}));
}

// After three answers the fourth question, gRPC, finds either no line or an unterminated "80".
// Both count as EOF, and the error names the gRPC question.
TEST(ReadEdgePorts, EndOfInputNamesTheQuestion) {
  for (std::string input : {"\n\n\n", "\n\n\n80"}) {
    std::istringstream in(input);
    std::ostringstream out;
    LineReader r(in);
    auto ports = ReadEdgePorts(r, out);
    EXPECT_EQ(ports.err.message(), "读取 gRPC 端口失败: EOF");
    EXPECT_TRUE(ports.err.is(ErrEOF));
  }
}

// Records come out as http, ws, grpc, tcp even though EdgePorts holds TCP third and gRPC fourth,
// so grpc_via_http2 listens on :4 and tcp_custom on :3.
TEST(BuildListeners, FixedRecordsWithTLSWhereAllowed) {
  testing::TempCwd cwd;
  const EdgePorts ports{1, 2, 3, 4};
  TLSOptions all;
  all.EdgeHTTP = all.EdgeWS = all.EdgeGRPC = all.EdgeTCP = true;

  // No certificates: the edge options are dropped silently.
  auto list = BuildListeners(ports, all);
  ASSERT_EQ(list.size(), 4u);
  struct Want {
    const char *name, *mode, *listen, *kind;
  } const want[] = {
      {"http_app", "http", ":1", "http"},
      {"http_ws", "http", ":2", "ws"},
      {"grpc_via_http2", "http", ":4", "grpc"},
      {"tcp_custom", "tcp", ":3", "tcp"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].Name, want[i].name);
    EXPECT_EQ(list[i].Mode, want[i].mode);
    EXPECT_EQ(list[i].Listen, want[i].listen);
    EXPECT_EQ(list[i].UpstreamKind, want[i].kind);
    EXPECT_FALSE(list[i].TLS) << i;
    EXPECT_FALSE(list[i].UpstreamTLS) << i;
  }
  EXPECT_FALSE(listeners::ValidateList(list));

  // Only one of the two files is not enough.
  testing::TempCwd::touch("certs/localhost.crt");
  // With only the .crt file present, even all-true options leave TLS unset on every listener.
  for (const auto& l : BuildListeners(ports, all)) EXPECT_FALSE(l.TLS) << l.Name;

  testing::TempCwd::touch("certs/localhost.key");
  TLSOptions some;
  some.EdgeWS = some.EdgeTCP = true;
  // With both files present, TLS is set only where the option is true, here WS at index 1 and TCP
  // at index 3.
  list = BuildListeners(ports, some);
  const listeners::EdgeTLS files{"certs/localhost.crt", "certs/localhost.key"};
  EXPECT_FALSE(list[0].TLS);
  EXPECT_EQ(list[1].TLS, files);
  EXPECT_FALSE(list[2].TLS);
  EXPECT_EQ(list[3].TLS, files);
}

// No certificate files exist here, yet upstream TLS is still applied. The second UpstreamTLS field
// follows UpstreamInsecure, so gRPC gets {true, true}.
TEST(BuildListeners, UpstreamTLSOnlyWhereAsked) {
  testing::TempCwd cwd;
  TLSOptions o;
  o.UpstreamGRPC = true;
  o.UpstreamInsecure = true;
  auto list = BuildListeners({6504, 6507, 6506, 6505}, o);
  for (const auto& l : list) {
    if (l.Name == "grpc_via_http2") {
      EXPECT_EQ(l.UpstreamTLS, (listeners::UpstreamTLS{true, true}));
    } else {
      EXPECT_FALSE(l.UpstreamTLS) << l.Name;
    }
  }
  // The options are reset so the insecure flag from the first half does not carry over; index 3 is
  // tcp_custom, matching UpstreamTCP.
  o = {};
  o.UpstreamHTTP = o.UpstreamTCP = true;
  list = BuildListeners({6504, 6507, 6506, 6505}, o);
  EXPECT_EQ(list[0].UpstreamTLS, (listeners::UpstreamTLS{true, false}));
  EXPECT_FALSE(list[1].UpstreamTLS);
  EXPECT_FALSE(list[2].UpstreamTLS);
  EXPECT_EQ(list[3].UpstreamTLS, (listeners::UpstreamTLS{true, false}));
}

}  // namespace
}  // namespace zav::runprompt
