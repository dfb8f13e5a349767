/*
 * Drives the admin HTTP server end to end through real curl processes, against a store in a
 * per-test temporary directory, and checks statuses, headers and exact bodies. Each test calls
 * start, which picks two free ports, spawns admin::Run on the pool with the fixture's repository,
 * session registry and a disconnect callback that records share keys, then polls /qrcode/config
 * until it answers. Replies are parsed from the headers curl dumps to stdout, so status and header
 * checks see the raw response. Tests also use the repository directly, either to seed shares or to
 * confirm that a refused request stored nothing.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "admin/server.h"
#include "base/log.h"
#include "edge/share_sessions.h"
#include "process.h"
#include "share/repository.h"
#include "store/store.h"

namespace zav::admin {
namespace {

using zav::testing::runCommand;
using zav::testing::TempDir;

// One parsed curl response. status stays 0 when no blank line separating headers from body was
// found, and start's polling loop reads that as "server not up yet".
struct Reply {
  int status = 0;
  std::string headers;
  std::string body;
};

// Free ports for the two servers of one test.
int freePort() {
  // Binding to port 0 lets the kernel pick a free port, which is then read back. The acceptor
  // closes when it leaves scope, so the port is released for the server under test to bind.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

class AdminApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own SQLite file and instance lock under the TempDir, so tests never share
    // state.
    auto opened = store::Store::Open(dir.path() + "/data");
    ASSERT_FALSE(opened.err);
    store = std::move(opened.value);
    repo = std::make_unique<share::Repository>(store->DB());
    // Two threads: Run is spawned on thread 1 by start, and the last test spawns on thread 0.
    pool = std::make_unique<http::IoPool>(2);
    ctx = base::Context::background();
  }
  void TearDown() override {
    // Cancel first so Run can return, then wait at most 5 s for it, and only then stop the pool
    // that runs it. run is not valid when start was never called, so no wait happens then.
    ctx->cancel();
    if (run.valid()) run.wait_for(std::chrono::seconds(5));
    pool->stop();
  }

  // An empty publicURL is passed straight through. The public listener still binds to publicPort,
  // and EdgeHost is derived from the same string.
  void start(const std::string& publicURL = "") {
    adminPort = freePort();
    publicPort = freePort();
    Options o;
    o.Listen = "127.0.0.1:" + std::to_string(adminPort);
    o.PublicURL = publicURL;
    o.PublicListen = "127.0.0.1:" + std::to_string(publicPort);
    o.EdgeHost = EdgeHostFromPublicURL(publicURL);
    // These port numbers are only passed through; the mint test expects them back verbatim in the
    // reply JSON.
    o.HTTP = 6504, o.WS = 6507, o.TCP = 6506, o.GRPC = 6505;
    // Records every key the server asks to disconnect, so tests can count and compare the cuts.
    ShareDisconnectFunc disconnect = [this](const std::string& key) { disconnected.push_back(key); };
    run = boost::asio::co_spawn(pool->at(1), zav::admin::Run(ctx, repo.get(), disconnect, &sessions, nullptr, o, *pool),
                                boost::asio::use_future);
    // Polls up to 100 times, 20 ms apart (about 2 s in all), until a reply with a parsed status
    // arrives.
    for (int i = 0; i < 100 && curl(adminPort, {"/qrcode/config"}).status == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // args[0] is the request path; the remaining elements are extra curl options placed before the
  // URL. "-D -" writes the response headers to stdout ahead of the body, and --noproxy "*" keeps
  // loopback requests away from any proxy set in the environment.
  Reply curl(int port, std::vector<std::string> args) {
    std::string path = args.front();
    args.erase(args.begin());
    std::vector<std::string> argv = {"curl", "-s", "-D", "-", "--noproxy", "*"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    auto r = runCommand(argv);
    Reply reply;
    // Splits at the first blank line. The headers keep their last CRLF (split + 2), so hasHeader
    // can match "line\r\n" on the final header too.
    auto split = r.out.find("\r\n\r\n");
    if (split == std::string::npos) return reply;
    reply.headers = r.out.substr(0, split + 2);
    reply.body = r.out.substr(split + 4);
    // The status code starts at offset 9 of the status line. For "HTTP/1.1 201 Created", atoi
    // reads "201 Created" and yields 201.
    reply.status = std::atoi(reply.headers.c_str() + 9);
    return reply;
  }
  Reply admin(std::vector<std::string> args) { return curl(adminPort, std::move(args)); }

  TempDir dir;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<share::Repository> repo;
  edge::ShareSessionRegistry sessions;
  std::unique_ptr<http::IoPool> pool;
  base::ContextPtr ctx;
  std::future<base::Error> run;
  int adminPort = 0, publicPort = 0;
  std::vector<std::string> disconnected;
};

// Requiring the trailing CRLF makes this a whole-line match, so "Allow: DELETE" would not match a
// longer Allow line.
bool hasHeader(const Reply& r, const std::string& line) { return r.headers.find(line + "\r\n") != std::string::npos; }

TEST_F(AdminApiTest, ShareLifecycle) {
  start();
  auto empty = admin({"/qrcode/shares"});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
  EXPECT_TRUE(hasHeader(empty, "Content-Type: application/json"));

  // The request carries id and owner fields, yet the expected reply has id 1 and no owner. The
  // server therefore ignores both fields on create.
  auto created = admin({"/qrcode/shares", "-X", "POST", "-d",
                        R"({"key":"k<1>","total_traffic":1073741824,"status":"active","remark":"a&b","expire_at":"2099-12-31","id":77,"owner":"x"})"});
  EXPECT_EQ(created.status, 201);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(created.body, m,
                               std::regex(R"re(\{"id":1,"key":"k\\u003c1\\u003e","token_key":"([0-9a-f-]{36})","used_traffic":0,"total_traffic":1073741824,"status":"active","remark":"a\\u0026b","expire_at":"2099-12-31"\}\n)re")))
      << created.body;

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string body;
  } cases[] = {
      {"duplicate key", {"/qrcode/shares", "-X", "POST", "-d", R"({"key":"k<1>","status":"active"})"}, 400,
       "key \"k<1>\" 已存在\n"},
      {"syntax error", {"/qrcode/shares", "-X", "POST", "-d", "{"}, 400, "invalid json: unexpected end of JSON input\n"},
      {"bad expiry", {"/qrcode/shares", "-X", "POST", "-d", R"({"key":"x","status":"active","expire_at":5})"}, 400,
       "invalid json: expire_at 必须是日期字符串\n"},
      {"bad status", {"/qrcode/shares", "-X", "POST", "-d", R"({"key":"x","status":"Active"})"}, 400,
       "status 必须是 active、disabled 或 expired\n"},
      {"missing share", {"/qrcode/shares/nope"}, 404, "记录不存在\n"},
      {"missing tokens", {"/qrcode/shares/nope/tokens"}, 404, "记录不存在\n"},
      {"unknown path", {"/nothing/here"}, 404, "404 page not found\n"},
  };
  // Every case goes through the same running server, so the duplicate-key case relies on the share
  // created just above.
  for (const auto& c : cases) {
    auto r = admin(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }

  // A body beyond 1 MiB is cut before it is parsed, so it fails as incomplete JSON.
  {
    // The remark is 1,100,000 bytes, past 1 MiB (1,048,576 bytes), so the limit truncates the JSON
    // inside the string.
    std::ofstream big(dir.path() + "/big.json");
    big << R"({"key":"big","status":"active","remark":")" << std::string(1100000, 'r') << R"("})";
  }
  // An empty "Expect:" header stops curl from waiting for 100-continue, and --data-binary @file
  // sends the file unchanged.
  auto tooBig = admin({"/qrcode/shares", "-X", "POST", "-H", "Expect:", "--data-binary", "@" + dir.path() + "/big.json"});
  EXPECT_EQ(tooBig.status, 400);
  EXPECT_EQ(tooBig.body, "invalid json: unexpected end of JSON input\n");
  // The lookup must fail, proving the truncated body stored nothing.
  EXPECT_TRUE(repo->GetByKey("big").err);

  // %3C and %3E are the percent-encodings of < and >, so this path addresses key "k<1>".
  auto post = admin({"/qrcode/shares/k%3C1%3E", "-X", "POST"});
  EXPECT_EQ(post.status, 405);
  // The 405 lists the methods allowed on a single share and still carries the nosniff header.
  EXPECT_TRUE(hasHeader(post, "Allow: DELETE, GET, HEAD, PUT")) << post.headers;
  EXPECT_TRUE(hasHeader(post, "X-Content-Type-Options: nosniff"));

  // -I sends HEAD, which the Allow list above includes.
  auto head = admin({"/qrcode/shares/k%3C1%3E", "-I"});
  EXPECT_EQ(head.status, 200);

  // A remark change keeps live connections; disabling cuts them.
  auto keep = admin({"/qrcode/shares/k%3C1%3E", "-X", "PUT", "-d", R"({"status":"active","remark":"new"})"});
  EXPECT_EQ(keep.status, 200);
  // The PUT omits total_traffic and the reply shows 0, so an update replaces the quota rather than
  // keeping the old 1073741824.
  EXPECT_NE(keep.body.find(R"("total_traffic":0,"status":"active","remark":"new"})"), std::string::npos) << keep.body;
  EXPECT_TRUE(disconnected.empty());
  auto off = admin({"/qrcode/shares/k%3C1%3E", "-X", "PUT", "-d", R"({"status":"disabled"})"});
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(disconnected, std::vector<std::string>{"k<1>"});

  // The count reaches 3: one from disabling, one from the first DELETE, and one from the second
  // DELETE on a key that no longer exists.
  EXPECT_EQ(admin({"/qrcode/shares/k%3C1%3E", "-X", "DELETE"}).status, 204);
  EXPECT_EQ(admin({"/qrcode/shares/k%3C1%3E"}).status, 404);
  EXPECT_EQ(admin({"/qrcode/shares/k%3C1%3E", "-X", "DELETE"}).status, 404);
  EXPECT_EQ(disconnected.size(), 3u) << "delete disconnects first, also when it then fails";
}

TEST_F(AdminApiTest, MintResetAndPublicView) {
  // The public URL has surrounding spaces and a trailing slash. The expected mint URLs have
  // neither, so the server trims both.
  start("  http://127.0.0.1:" + std::to_string(freePort()) + "/ ");
  // The key contains a space, encoded as %20 in every path below.
  auto share = repo->Create("s 1", 0, 0, std::nullopt, "active", "");
  ASSERT_FALSE(share.err);
  const std::string tk = share.value.TokenKey;
  // In a query string, "+" decodes to a space, so the owner arrives as " alice ". The reset below
  // succeeds with owner "alice", so the name is trimmed. This first mint reports isOwner 1, while
  // bob's later mint gets 0.
  auto alice = admin({"/qrcode/mint/s%201?token_key=" + tk + "&owner=+alice+"});
  EXPECT_EQ(alice.status, 200);
  std::smatch m;
  // Group 2 captures the scheme, host and port once. \2 then requires ping, tcpUpstream and reset
  // to share that same base.
  ASSERT_TRUE(std::regex_match(
      alice.body, m,
      std::regex(R"re(\{"token":"([0-9a-f]{64})","ip":"127.0.0.1","http":6504,"grpc":6505,"ws":6507,"tcp":6506,"tcpSetup":"(http://127.0.0.1:\d+)/qrcode/tcp/session","ping":"\2/qrcode/ping","tcpUpstream":"\2/qrcode/tcp/session/upstream","isOwner":1,"reset":"\2/qrcode/shares/s%201/reset"\}\n)re")))
      << alice.body;
  // The 64-hex-digit token is reused by the reset request below.
  const std::string aliceToken = m[1];
  auto bob = admin({"/qrcode/mint/s%201?token_key=" + tk + "&owner=bob"});
  EXPECT_NE(bob.body.find(R"("isOwner":0,"reset":"")"), std::string::npos) << bob.body;

  struct Case {
    std::string query;
    int status;
    std::string body;
  } mints[] = {
      {"?token_key=" + tk, 400, "token_key 与 owner 必填\n"},
      {"?token_key=wrong&owner=carol", 403, "token_key 无效\n"},
  };
  for (const auto& c : mints) {
    auto r = admin({"/qrcode/mint/s%201" + c.query});
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  EXPECT_EQ(admin({"/qrcode/mint/none?token_key=x&owner=y"}).status, 404);

  // Only the owner may reset. A blank token_key counts as missing and fails before any ownership
  // check.
  EXPECT_EQ(admin({"/qrcode/shares/s%201/reset", "-X", "POST", "-d", R"({"token_key":")" + tk + R"(","owner":"bob","token":"x"})"}).body,
            "非 Share 所有者\n");
  EXPECT_EQ(admin({"/qrcode/shares/s%201/reset", "-X", "POST", "-d", R"({"token_key":" ","owner":"alice","token":"x"})"}).body,
            "token_key、owner 与 token 必填\n");
  // The reply returns alice's token unchanged with a new token_key, so QR codes carrying the old
  // key stop minting (403).
  auto reset = admin({"/qrcode/shares/s%201/reset", "-X", "POST", "-d",
                      R"({"token_key":")" + tk + R"(","owner":"alice","token":")" + aliceToken + R"("})"});
  EXPECT_EQ(reset.status, 200);
  EXPECT_TRUE(std::regex_match(reset.body, std::regex(R"(\{"owner":"alice","token":")" + aliceToken +
                                                       R"re(","token_key":"[0-9a-f-]{36}"\}\n)re"))) << reset.body;
  EXPECT_EQ(admin({"/qrcode/mint/s%201?token_key=" + tk + "&owner=alice"}).status, 403) << "old QR code";

  // The public server: no token_key, a full expiry timestamp, no management routes.
  ASSERT_FALSE(repo->Update("s 1", 5, base::atTime(std::chrono::year_month_day{std::chrono::year{2099}, std::chrono::month{12}, std::chrono::day{31}}, 23, 59, 59), "active", "").err);
  auto pub = curl(publicPort, {"/qrcode/shares/s%201"});
  EXPECT_EQ(pub.status, 200);
  EXPECT_EQ(pub.body.find("token_key"), std::string::npos);
  EXPECT_NE(pub.body.find(R"("expire_at":"2099-12-31T23:59:59Z")"), std::string::npos) << pub.body;
  // The public listener serves single-share reads only: no list, no writes (405) and no config.
  EXPECT_EQ(curl(publicPort, {"/qrcode/shares"}).status, 404);
  EXPECT_EQ(curl(publicPort, {"/qrcode/shares/s%201", "-X", "PUT"}).status, 405);
  EXPECT_EQ(curl(publicPort, {"/qrcode/config"}).status, 404);
}

TEST_F(AdminApiTest, QRCodeImageCarriesTheMintURL) {
  start();
  // The key contains a slash, which stays inside one path segment as %2F.
  auto share = repo->Create("k/1", 0, 0, std::nullopt, "active", "");
  ASSERT_FALSE(share.err);
  // -o sends the PNG body to a file while "-D -" still puts the headers on stdout for parsing.
  auto png = admin({"/qrcode/shares/k%2F1/qrcode.png?download=1", "-o", dir.path() + "/qr.png"});
  EXPECT_EQ(png.status, 200);
  EXPECT_TRUE(hasHeader(png, "Content-Type: image/png"));
  EXPECT_TRUE(hasHeader(png, "Content-Disposition: attachment; filename=\"share-k/1-qrcode.png\""));
  // The decoded payload is JSON whose content field is the mint URL on the admin port, because
  // start() was called without a public URL.
  auto decoded = runCommand({"zbarimg", "-q", "--raw", dir.path() + "/qr.png"});
  EXPECT_EQ(decoded.out, R"({"type":9,"content":"http://127.0.0.1:)" + std::to_string(adminPort) +
                             "/qrcode/mint/k%2F1?token_key=" + share.value.TokenKey + "\"}\n");
  // Only download=1 produces an attachment disposition; download=true does not.
  auto plain = admin({"/qrcode/shares/k%2F1/qrcode.png?download=true", "-o", "/dev/null"});
  EXPECT_FALSE(hasHeader(plain, "Content-Disposition: attachment; filename=\"share-k/1-qrcode.png\""));
  EXPECT_EQ(admin({"/qrcode/shares/none/qrcode.png"}).status, 404);
}

TEST_F(AdminApiTest, CrossSiteAndRebindingRequestsAreRefused) {
  start();
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{}, 200},
      {{"-H", "Host: localhost:1234"}, 200},
      {{"-H", "Host: evil.example:6510"}, 403},
      {{"-H", "Origin: http://evil.example"}, 403},
      {{"-H", "Origin: null"}, 403},
  };
  for (const auto& c : cases) {
    auto args = c.headers;
    args.insert(args.begin(), "/qrcode/config");
    auto r = admin(args);
    // For header cases, element 1 is the header line itself, which labels the failure.
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers[1]);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "仅允许本机访问\n");
    }
  }
  // An Origin naming the admin server's own address and port passes, even on a state-changing
  // POST.
  auto sameOrigin = admin({"/qrcode/shares", "-X", "POST", "-H",
                           "Origin: http://127.0.0.1:" + std::to_string(adminPort), "-d",
                           R"({"key":"a","status":"active"})"});
  EXPECT_EQ(sameOrigin.status, 201);
  EXPECT_EQ(admin({"/qrcode/shares", "-X", "POST", "-H", "Origin: http://evil.example", "-d",
                   R"({"key":"b","status":"active"})"}).status, 403);
  // The refused POST must leave no share "b" behind.
  EXPECT_TRUE(repo->GetByKey("b").err) << "a refused request changes nothing";
}

// start() is never called here, so run stays invalid and TearDown skips waiting for it. f.get()
// and g.get() block until Run returns its error.
TEST_F(AdminApiTest, RunRefusesNonLoopbackListenAndReportsATakenPort) {
  Options o;
  o.Listen = "0.0.0.0:6510";
  auto f = boost::asio::co_spawn(pool->at(0), zav::admin::Run(ctx, repo.get(), nullptr, nullptr, nullptr, o, *pool),
                                 boost::asio::use_future);
  EXPECT_EQ(f.get().message(), "本机管理 listen 仅允许 127.0.0.1 或 localhost，当前: \"0.0.0.0\"");

  boost::asio::io_context io;
  // The acceptor holds the port for the rest of the test, so Run's bind on it must fail.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  o.Listen = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  auto g = boost::asio::co_spawn(pool->at(0), zav::admin::Run(ctx, repo.get(), nullptr, nullptr, nullptr, o, *pool),
                                 boost::asio::use_future);
  EXPECT_EQ(g.get().message(), "admin: listen tcp " + o.Listen + ": bind: address already in use");
}

}  // namespace
}  // namespace zav::admin
