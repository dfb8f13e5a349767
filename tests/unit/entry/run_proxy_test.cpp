/*
 * Tests startupDialogue, which reads forwarding ports, edge and upstream TLS choices and an
 * optional public host from a LineReader. It writes prompts and a summary, then returns a plan
 * with the admin config, the listeners and the public URL. Environment reads go through a
 * passed-in function so tests control them. Each test runs in a temporary working directory, so
 * edge certificates exist only when writeCerts creates them.
 */
#include "entry/run_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "runprompt/temp_cwd.h"

namespace zav::entry {
namespace {

// Reports every variable as unset.
std::string noEnv(const char*) { return {}; }

const std::string kPortQuestions =
    "请依次输入本机转发端口（客户端连这些端口）：\n"
    "请输入 HTTP 转发端口 [6504]: 请输入 WS 转发端口 [6507]: "
    "请输入 TCP 转发端口 [6506]: 请输入 gRPC 转发端口 [6505]: ";
const std::string kUpstreamQuestions =
    "上游 HTTP 连接使用 TLS (https) [N]: 上游 WebSocket 连接使用 TLS (https) [N]: "
    "上游 TCP 连接使用 TLS [N]: 上游 gRPC 连接使用 TLS (https) [N]: ";
const std::string kPublicQuestion = "请输入外网 IP 或域名（直接回车则不启用外网）: ";

// Nine empty lines cover four ports, four upstream TLS questions and the public host; without
// certificates no edge TLS questions are asked. Index 2 listens on the gRPC port, so the listeners
// run HTTP, WS, gRPC, TCP.
TEST(StartupDialogue, EnterEverywhere) {
  testing::TempCwd cwd;
  std::istringstream in(std::string(9, '\n'));
  std::ostringstream out;
  runprompt::LineReader reader(in);
  auto plan = startupDialogue(reader, out, noEnv);
  ASSERT_FALSE(plan.err) << plan.err.message();

  EXPECT_EQ(out.str(), kPortQuestions + "未找到边缘证书，四协议边缘入口均为明文。\n" +
                           kUpstreamQuestions +
                           "将监听 HTTP=:6504 WS=:6507 TCP=:6506 gRPC=:6505\n"
                           "TLS: 边缘 HTTP=false WS=false gRPC=false TCP=false | 上游 HTTP=false "
                           "WS=false gRPC=false TCP=false\n\n" +
                           kPublicQuestion + "未启用外网 Share\n\n");
  // The admin address comes from no answer.
  EXPECT_EQ(plan.value.config.AdminListen, "127.0.0.1:6510");
  EXPECT_EQ(plan.value.publicURL, "");
  ASSERT_EQ(plan.value.listeners.size(), 4u);
  EXPECT_EQ(plan.value.listeners[2].Listen, ":6505");
}

TEST(StartupDialogue, EnvironmentOverridesAndPublicHost) {
  testing::TempCwd cwd;
  testing::TempCwd::writeCerts();
  std::map<std::string, std::string> env = {{"ZAV_EDGE_TLS_TCP", "1"},
                                            {"ZAV_UPSTREAM_TLS_WS", "yes"},
                                            {"ZAV_UPSTREAM_TLS_INSECURE", "true"}};
  auto lookup = [&](const char* name) { return env.count(name) ? env[name] : std::string(); };
  // Ports 80 and default, edge: Enter x4, upstream: no x4, then a public host.
  std::istringstream in("80\n\n\n\n\n\n\n\n\n\n\n\n1.2.3.4\n");
  std::ostringstream out;
  runprompt::LineReader reader(in);
  auto plan = startupDialogue(reader, out, lookup);
  ASSERT_FALSE(plan.err) << plan.err.message();

  const std::string text = out.str();
  EXPECT_NE(text.find("将监听 HTTP=:80 WS=:6507 TCP=:6506 gRPC=:6505\n"
                      "TLS: 边缘 HTTP=true WS=true gRPC=true TCP=true | 上游 HTTP=false WS=true "
                      "gRPC=false TCP=false (上游跳过证书校验)\n\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with(kPublicQuestion + "外网 Share: http://1.2.3.4:6511（监听 0.0.0.0:6511）\n\n"))
      << text;
  EXPECT_EQ(plan.value.publicURL, "http://1.2.3.4:6511");
  const auto& l = plan.value.listeners;
  EXPECT_TRUE(l[3].TLS);  // tcp_custom: forced on by the environment
  // The first field turns upstream TLS on; the second true here comes from
  // ZAV_UPSTREAM_TLS_INSECURE.
  EXPECT_EQ(l[1].UpstreamTLS, (listeners::UpstreamTLS{true, true}));
  EXPECT_FALSE(l[0].UpstreamTLS);
}

// Every failure carries the run: prefix and stays recognisable as ErrEOF. Three lines end at the
// gRPC port and six inside the upstream TLS questions, whose error names no step. The unterminated
// host line counts as end of input.
TEST(StartupDialogue, ReadFailuresCarryTheFatalPrefix) {
  struct Case {
    std::string input;
    std::string want;
  } const cases[] = {
      {"", "run: 读取 HTTP 端口失败: EOF"},
      {"\n\n\n", "run: 读取 gRPC 端口失败: EOF"},
      {"\n\n\n\n\n\n", "run: EOF"},
      {std::string(8, '\n') + "1.2.3.4", "run: 读取外网地址失败: EOF"},
  };
  for (const auto& c : cases) {
    testing::TempCwd cwd;
    std::istringstream in(c.input);
    std::ostringstream out;
    runprompt::LineReader reader(in);
    auto plan = startupDialogue(reader, out, noEnv);
    EXPECT_EQ(plan.err.message(), c.want);
    EXPECT_TRUE(plan.err.is(runprompt::ErrEOF));
  }
}

}  // namespace
}  // namespace zav::entry
