/*
 * Runs the admin client functions against FakeAdmin, which replays queued replies in order and
 * records each raw request. The tests check the request lines, JSON bodies and headers that are
 * sent. They also check the messages built for refusals, unreachable servers and timeouts, and how
 * admin URLs are normalized. A call that reaches the server with no reply queued gets 200 OK and
 * an empty body.
 */
#include "cli/admin_client.h"

#include <gtest/gtest.h>

#include "cli/admin_http.h"
#include "fake_admin.h"

namespace zav::cli {
namespace {

using zav::testing::FakeAdmin;

// A single share record in the server's JSON form, used to answer get, create and update.
const std::string kShareJSON =
    R"({"id":7,"key":"k1","token_key":"tk","owner":"o","used_traffic":1,"total_traffic":2,"status":"active","remark":"备注"})";

// The request line of the n-th request.
std::string requestLine(FakeAdmin& fake, std::size_t n = 0) {
  const std::string r = fake.requests().at(n);
  return r.substr(0, r.find("\r\n"));
}
std::string requestBody(FakeAdmin& fake, std::size_t n = 0) {
  const std::string r = fake.requests().at(n);
  return r.substr(r.find("\r\n\r\n") + 4);
}

TEST(AdminClient, BuildsRequestsAsTheRoutesExpect) {
  FakeAdmin fake;
  // Replies are consumed in the order of the calls below. The null body of the first one decodes
  // to an empty list.
  fake.reply("200 OK", "null");
  fake.reply("200 OK", kShareJSON);
  fake.reply("201 Created", kShareJSON);
  fake.reply("200 OK", kShareJSON);
  fake.reply("204 No Content", "");
  fake.reply("200 OK", R"([{"token":"t","owner":"o","created_at":"2026-01-02T03:04:05.5Z"}])");
  fake.reply("200 OK", R"({"token":"tok","ip":"h","http":1,"grpc":2,"ws":3,"tcp":4,"tcpSetup":"s","ping":"p","tcpUpstream":"u","isOwner":1,"reset":"r"})");
  fake.reply("200 OK", R"({"owner":"o","token":"tok","token_key":"new"})");
  const std::string base = fake.base() + "/";  // one trailing "/" is dropped

  auto list = QRCodeList(base);
  ASSERT_FALSE(list.err) << list.err.message();
  EXPECT_TRUE(list.value.empty());
  auto got = QRCodeGet(base, "k1");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value.ID, 7);
  EXPECT_EQ(got.value.Remark, "备注");
  ASSERT_FALSE(QRCodeCreate(base, "k1", 0, 5, std::nullopt, "active", "r").err);
  ASSERT_FALSE(QRCodeUpdate(base, "k1", 5, std::nullopt, "disabled", "").err);
  ASSERT_FALSE(QRCodeDelete(base, "k1"));
  auto tokens = QRCodeListTokens(base, "k 1");
  ASSERT_FALSE(tokens.err);
  ASSERT_EQ(tokens.value.size(), 1u);
  EXPECT_EQ(tokens.value[0].Owner, "o");
  // Query values are escaped for the query: the space in owner becomes + and the & in the token
  // key becomes %26. owner comes before token_key.
  auto mint = QRCodeMint(base, "k1", "t&k", "a b");
  ASSERT_FALSE(mint.err);
  EXPECT_EQ(mint.value.TCP, 4);
  EXPECT_EQ(mint.value.Reset, "r");
  auto reset = QRCodeReset(base, "k1", "tk", "o", "tok");
  ASSERT_FALSE(reset.err);
  EXPECT_EQ(reset.value.share.Key, "k1");
  EXPECT_EQ(reset.value.share.TokenKey, "new");
  EXPECT_EQ(reset.value.token, "tok");

  const char* lines[] = {
      "GET /qrcode/shares HTTP/1.1",
      "GET /qrcode/shares/k1 HTTP/1.1",
      "POST /qrcode/shares HTTP/1.1",
      "PUT /qrcode/shares/k1 HTTP/1.1",
      "DELETE /qrcode/shares/k1 HTTP/1.1",
      "GET /qrcode/shares/k%201/tokens HTTP/1.1",
      "GET /qrcode/mint/k1?owner=a+b&token_key=t%26k HTTP/1.1",
      "POST /qrcode/shares/k1/reset HTTP/1.1",
  };
  for (std::size_t i = 0; i < std::size(lines); ++i) EXPECT_EQ(requestLine(fake, i), lines[i]);
  // The nullopt argument leaves its field out of the body, and the other values appear in argument
  // order. Only requests with a body carry Content-Type.
  EXPECT_EQ(requestBody(fake, 2),
            R"({"key":"k1","used_traffic":0,"total_traffic":5,"status":"active","remark":"r"})");
  EXPECT_NE(fake.requests()[2].find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(requestBody(fake, 3), R"({"total_traffic":5,"status":"disabled","remark":""})");
  // Reset sends the token key it was given, tk, while the decoded reply carries the new one.
  EXPECT_EQ(requestBody(fake, 7), R"({"owner":"o","token":"tok","token_key":"tk"})");
  EXPECT_EQ(fake.requests()[0].find("Content-Type"), std::string::npos);
}

TEST(AdminClient, RefusalsCarryStatusAndMessage) {
  FakeAdmin fake;
  fake.reply("404 Not Found", "记录不存在\n");
  fake.reply("200 OK", "");  // delete must be answered with 204
  fake.reply("200 OK", "{not json");
  // A refusal message joins the status line and the body, with the body's trailing newline
  // trimmed.
  EXPECT_EQ(QRCodeGet(fake.base(), "nope").err.message(), "管理端返回 404 Not Found: 记录不存在");
  // Delete treats any status other than 204 as a refusal, even 200.
  EXPECT_EQ(QRCodeDelete(fake.base(), "k").message(), "管理端返回 200 OK: ");
  EXPECT_TRUE(QRCodeList(fake.base()).err);
  // A key that breaks the URL is refused by the URL reader before anything is sent.
  auto bad = QRCodeGet(fake.base(), "%zz").err.message();
  EXPECT_FALSE(bad.empty());
  // This is not the unreachable-server message. The bad key fails before any connection, so the
  // request count stays at three.
  EXPECT_EQ(bad.find("无法连接管理端"), std::string::npos) << bad;
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST(AdminClient, MintBaseFallsBackToTheAdminBase) {
  FakeAdmin fake;
  // The empty mint base falls back to the admin base itself. The padded URL is trimmed of spaces
  // and of one trailing slash.
  fake.reply("200 OK", R"({"mint_base_url":""})");
  fake.reply("200 OK", R"({"mint_base_url":" https://pub.example:6511/ "})");
  auto own = FetchShareMintBaseURL(fake.base() + "/");
  ASSERT_FALSE(own.err);
  EXPECT_EQ(own.value, fake.base());
  auto pub = FetchShareMintBaseURL(fake.base());
  ASSERT_FALSE(pub.err);
  EXPECT_EQ(pub.value, "https://pub.example:6511");
  EXPECT_EQ(requestLine(fake), "GET /qrcode/config HTTP/1.1");
}

TEST(AdminClient, UnreachableAdminNamesTheURL) {
  int port = 0;
  { FakeAdmin closed; port = std::stoi(closed.base().substr(17)); }  // a port nobody listens on now
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto err = QRCodeList(base).err;
  const std::string url = base + "/qrcode/shares";
  // The message names the full request URL, tells the user to start the service with run, and ends
  // with the connect error.
  EXPECT_EQ(err.message(), "无法连接管理端 " + url + "（请先执行 run 启动服务）: Get \"" + url + "\": dial tcp 127.0.0.1:" +
                               std::to_string(port) + ": connect: connection refused");
}

TEST(NormalizeAdminURL, AddsSchemeAndDropsOneSlash) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"", "http://127.0.0.1:6510"},
      {"  ", "http://127.0.0.1:6510"},
      {"127.0.0.1:7000", "http://127.0.0.1:7000"},
      {"http://localhost:1//", "http://localhost:1/"},
      {" https://h/ ", "https://h"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAdminURL(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zav::cli

namespace zav::cli {
namespace {

TEST(DoRequest, GivesUpAfterTheTimeLimit) {
  // A listener that accepts (through the kernel's backlog) but never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port zero lets the kernel pick a free loopback port. Connections complete in the backlog, but
  // nothing ever reads or answers.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(fd, 4);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/qrcode/shares";

  const auto start = std::chrono::steady_clock::now();
  // With a 300 ms limit and a server that never replies, the call times out while waiting for
  // headers.
  auto r = doRequest("GET", url, {}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_EQ(r.err.message(), "无法连接管理端 " + url + "（请先执行 run 启动服务）: Get \"" + url +
                                 "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zav::cli
