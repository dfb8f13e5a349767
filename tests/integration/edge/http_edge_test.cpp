/*
 * Tests the HTTP-family edge listener with http, ws and grpc upstream kinds end to end. Real curl
 * and Python helper processes talk to edges started by the fixture, which proxy to the fixture's
 * origin or to helper upstream servers. Requests name their upstream in X-ZAV-Upstream-IP and
 * -Port headers and authenticate with X-ZAV-Token. Each test checks the client-visible answer, the
 * traffic charged to the share after a flush, the log lines, and the session registry through
 * which a share's live connections are cut.
 */
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include <thread>

#include "edge/qrcode_auth.h"
#include "edge_fixture.h"

namespace zav::edge::testing {
namespace {

using zav::testing::BackgroundProcess;
using zav::testing::makeSelfSignedCert;

const std::string python = "/usr/bin/python3";
// The WebSocket helper script is resolved from the test source directory compiled in as
// ZAV_TEST_DIR.
const std::string wsPeer = std::string(ZAV_TEST_DIR) + "/ws_peer.py";

struct Curl {
  int status = 0;
  std::string body;
};

// curl with the given extra arguments; the HTTP status comes after the body.
Curl curl(std::vector<std::string> args) {
  // -w appends a newline and the status code after the body, so the status follows the last
  // newline. For output "{...}\n\n403" the status is 403 and the body keeps its own trailing
  // newline. A failed connection prints 000 and gives status 0.
  std::vector<std::string> argv = {"curl", "-s", "-w", "\n%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runCommand(argv);
  auto nl = r.out.rfind('\n');
  return Curl{std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
}

// Element 3 is the port header line, which the counting test overwrites by index.
std::vector<std::string> upstreamHeaders(const std::string& ip, const std::string& port) {
  return {"-H", "X-ZAV-Upstream-IP: " + ip, "-H", "X-ZAV-Upstream-Port: " + port};
}

class HttpEdgeTest : public EdgeTest {
 protected:
  std::string url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string origin() { return std::to_string(originPort); }
};

// Refusals before admission (token problems) cost nothing, while refusals after it are charged as
// response bytes of the admitted share. The test sums the latter and compares the total with the
// stored usage.
TEST_F(HttpEdgeTest, RefusalsCarryTheReasonAndNeverReachTheUpstream) {
  int port = startEdge("http");
  std::string token = makeShareToken("share-a");
  std::string disabled = makeShareToken("share-b");
  ASSERT_FALSE(repo->Update("share-b", 0, std::nullopt, "disabled", "").err);

  // Refusals after admission are answers of the admitted share and count like any response body.
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string error;
    bool admitted;
  } cases[] = {
      {"no token, no upstream", {}, "missing token", false},
      {"unknown token", {"-H", "X-ZAV-Token: " + std::string(64, 'a')}, "token 不存在", false},
      {"disabled share", {"-H", "X-ZAV-Token: " + disabled}, "share 已禁用", false},
      {"no upstream", {"-H", "X-ZAV-Token: " + token}, "missing upstream ip", true},
      {"no port", {"-H", "X-ZAV-Token: " + token, "-H", "X-ZAV-Upstream-IP: 127.0.0.1"}, "upstream port 必填", true},
      {"port 0", {"-H", "X-ZAV-Token: " + token, "-H", "X-ZAV-Upstream-IP: 127.0.0.1", "-H", "X-ZAV-Upstream-Port: 0"},
       "upstream port 无效", true},
      {"port 0x50",
       {"-H", "X-ZAV-Token: " + token, "-H", "X-ZAV-Upstream-IP: 127.0.0.1", "-H", "X-ZAV-Upstream-Port: 0x50"},
       "upstream port 无效", true},
      {"refused upstream",
       {"-H", "X-ZAV-Token: " + token, "-H", "X-ZAV-Upstream-IP: 127.0.0.1", "-H", "X-ZAV-Upstream-Port: 1"},
       "dial tcp 127.0.0.1:1: connect: connection refused", true},
  };
  std::int64_t counted = 0;
  for (const auto& c : cases) {
    auto args = c.headers;
    args.push_back(url(port, "/echo"));
    auto r = curl(args);
    EXPECT_EQ(r.status, 403) << c.name;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.name;
    if (c.admitted) counted += static_cast<std::int64_t>(r.body.size());
  }
  // An upstream IP that already contains a port is refused as an unparsable URL. Only the stable
  // prefix of that error is checked.
  auto bad = curl({"-H", "X-ZAV-Token: " + token, "-H", "X-ZAV-Upstream-IP: 10.0.0.5:80", "-H",
                   "X-ZAV-Upstream-Port: 8080", url(port, "/")});
  EXPECT_EQ(bad.status, 403);
  EXPECT_TRUE(bad.body.starts_with(R"({"error":"parse \"http://[10.0.0.5:80]:8080\": )")) << bad.body;
  counted += static_cast<std::int64_t>(bad.body.size());

  // Usage equals exactly the admitted refusal bodies: the token-stage refusals and the disabled
  // share add nothing.
  EXPECT_EQ(usedAfterFlush("share-a"), counted);
  std::string log = logs.text();
  EXPECT_NE(log.find(" token err\n"), std::string::npos);
  EXPECT_NE(log.find("upstream_fail host=127.0.0.1:1 client=127.0.0.1:"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos) << "a token reached the log";
}

// The upstream headers are padded with spaces and still work, so the edge trims them. The origin's
// view shows the client address appended to X-Forwarded-For, X-Forwarded-Proto overwritten with
// the edge's own scheme, both routing headers removed, and the token header forwarded.
TEST_F(HttpEdgeTest, ForwardsToTheNamedUpstreamWithRewrittenHeaders) {
  int port = startEdge("http");
  std::string token = makeShareToken("share-a");
  auto args = upstreamHeaders(" 127.0.0.1 ", " " + origin() + " ");
  args.insert(args.end(), {"-H", "X-ZAV-Token: " + token, "-H", "X-Forwarded-For: 1.2.3.4", "-H",
                           "X-Forwarded-Proto: https", url(port, "/headers?a=1&b=2")});
  auto r = curl(args);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "host=127.0.0.1:" + origin() +
                        "\nxff=1.2.3.4, 127.0.0.1\nxfp=http\nupstream_headers=0\ntoken_forwarded=1\nquery=a=1&b=2"
                        "\nproto=HTTP/1.1\n");
  std::string log = logs.text();
  EXPECT_NE(log.find(" token\n"), std::string::npos);
  EXPECT_NE(log.find(" token ok\n"), std::string::npos);
  EXPECT_NE(log.find("[edge][listener=edge_http][http] connect_ok upstream_host=127.0.0.1:" + origin() +
                     " status=200 client=127.0.0.1:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" GET /headers\n"), std::string::npos);
  // The token itself must appear nowhere in the log, even though token checks are logged.
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(HttpEdgeTest, CountsRequestAndResponseBodiesExactly) {
  int port = startEdge("http");
  std::string token = makeShareToken("share-a");
  auto base = upstreamHeaders("127.0.0.1", origin());
  base.insert(base.end(), {"-H", "X-ZAV-Token: " + token});

  // /echo returns the body, so 5000 bytes are charged each way.
  auto echo = base;
  echo.insert(echo.end(), {"--data-binary", std::string(5000, 'q'), url(port, "/echo")});
  EXPECT_EQ(curl(echo).body, std::string(5000, 'q'));

  // Three 32 KiB chunks and a rest, written in 4 KiB pieces.
  const std::int64_t big = 3 * 32768 + 1696;
  auto bytes = base;
  bytes.push_back(url(port, "/bytes?n=" + std::to_string(big)));
  EXPECT_EQ(curl(bytes).body.size(), static_cast<std::size_t>(big));

  // An unreachable upstream: only the refusal's body counts.
  auto refused = base;
  // Replaces the port header line with port 1, where nothing listens, to get a refused dial.
  refused[3] = "X-ZAV-Upstream-Port: 1";
  refused.push_back(url(port, "/echo"));
  auto r = curl(refused);
  EXPECT_EQ(r.status, 403);

  // Two echo directions, the /bytes body, and the refusal body make up the total.
  EXPECT_EQ(usedAfterFlush("share-a"), 5000 + 5000 + big + static_cast<std::int64_t>(r.body.size()));
}

// The quota is 1000 with 900 already stored. With 50 more in the buffer the request passes; after
// another 150 buffered bytes the total exceeds 1000 before any flush, so the check must include
// unflushed bytes.
TEST_F(HttpEdgeTest, QuotaCountsBytesStillInTheBuffer) {
  int port = startEdge("http");
  std::string token = makeShareToken("share-q", 1000);
  ASSERT_FALSE(repo->AddUsedTraffic("share-q", 900));
  auto args = upstreamHeaders("127.0.0.1", origin());
  args.insert(args.end(), {"-H", "X-ZAV-Token: " + token, url(port, "/headers")});
  traffic->Add("share-q", 50);
  EXPECT_EQ(curl(args).status, 200);
  traffic->Add("share-q", 150);
  auto r = curl(args);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{\"error\":\"share 流量配额已用尽\"}\n");
}

TEST_F(HttpEdgeTest, WebSocketBytesCountInBothDirections) {
  BackgroundProcess upstream({python, wsPeer, "serve"});
  // The helper's first output line carries its port after a five-character prefix.
  std::string upPort = upstream.readLine().substr(5);
  int port = startEdge("ws");
  std::string token = makeShareToken("share-ws");
  auto r = runCommand({python, wsPeer, "talk", "ws://127.0.0.1:" + std::to_string(port) + "/chat", token, upPort,
                       "10", "100"});
  ASSERT_EQ(r.out, "ok\n");
  // Ten masked client frames (6 + 100 bytes) and ten server frames (2 + 100), then the close
  // frames (6 + 2 and 2 + 2); the 101 head is not traffic.
  EXPECT_EQ(usedAfterFlush("share-ws"), 10 * 106 + 10 * 102 + 8 + 4);
  EXPECT_NE(logs.text().find("[edge][listener=edge_ws][ws] connect_ok upstream_host=127.0.0.1:" + upPort +
                             " status=101"),
            std::string::npos);
}

// Alice's and Bob's WebSocket connections share one share. Cutting all but the owner's drops only
// Bob's, and disabling then cutting the whole share drops Alice's WebSocket and her streaming HTTP
// response, two connections in all.
TEST_F(HttpEdgeTest, DisconnectingAShareCutsItsLiveConnections) {
  BackgroundProcess upstream({python, wsPeer, "serve"});
  std::string upPort = upstream.readLine().substr(5);
  int port = startEdge("ws");
  std::string ownerToken = makeShareToken("share-ws", 0, "alice");
  auto tokenKey = repo->GetByKey("share-ws").value.TokenKey;
  // A second token for the same share, minted through its token_key for a different owner.
  std::string otherToken = repo->MintToken("share-ws", tokenKey, "bob").value;
  std::string wsURL = "ws://127.0.0.1:" + std::to_string(port) + "/";

  BackgroundProcess owner({python, wsPeer, "hold", wsURL, ownerToken, upPort});
  BackgroundProcess other({python, wsPeer, "hold", wsURL, otherToken, upPort});
  ASSERT_EQ(owner.readLine(), "connected");
  ASSERT_EQ(other.readLine(), "connected");

  EXPECT_EQ(sessions.DisconnectShareExceptOwner("share-ws", "alice"), 1u);
  EXPECT_EQ(other.readLine(), "closed");
  EXPECT_NE(logs.text().find("[sessions] disconnected share=\"share-ws\" non_owner_conns=1 keep_owner=\"alice\""),
            std::string::npos);

  // A streaming response of the same share goes too.
  int httpPort = startEdge("http");
  BackgroundProcess stream({"curl", "-sN", "-H", "X-ZAV-Token: " + ownerToken, "-H", "X-ZAV-Upstream-IP: 127.0.0.1",
                            "-H", "X-ZAV-Upstream-Port: " + origin(),
                            "http://127.0.0.1:" + std::to_string(httpPort) + "/stream"});
  ASSERT_EQ(stream.readLine(), "tick");
  ASSERT_FALSE(repo->Update("share-ws", 0, std::nullopt, "disabled", "").err);
  EXPECT_EQ(sessions.DisconnectShare("share-ws"), 2u);
  EXPECT_EQ(owner.readLine(), "closed");
  std::string rest;
  // Drains the stream until readLine returns an empty line, after which the registry is checked.
  for (std::string line = stream.readLine(); !line.empty(); line = stream.readLine()) rest += line;
  // Both connections are gone from the registry once closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause gives both closed connections time to unregister, so a second cut finds none.
  EXPECT_EQ(sessions.DisconnectShare("share-ws"), 0u);
}

TEST_F(HttpEdgeTest, ClientVanishingMidResponseLeavesNoRegistration) {
  int port = startEdge("http");
  std::string token = makeShareToken("share-a");
  auto args = upstreamHeaders("127.0.0.1", origin());
  args.insert(args.end(), {"-H", "X-ZAV-Token: " + token, "--max-time", "0.3", "-o", "/dev/null",
                           url(port, "/stream")});
  curl(args);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The abandoned response must not stay registered under the share.
  EXPECT_EQ(sessions.DisconnectShare("share-a"), 0u);
  std::int64_t used = usedAfterFlush("share-a");
  EXPECT_GT(used, 0);
  // Each tick is "tick\n", 5 bytes, so a multiple of 5 shows that only fully forwarded chunks were
  // charged.
  EXPECT_EQ(used % 5, 0) << "whole ticks only";
}

TEST_F(HttpEdgeTest, EdgeAndUpstreamTLS) {
  makeSelfSignedCert(dir.path());
  const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  auto tlsOrigin = makeOrigin(*pool, http::makeServerTLS(cert, key, false).value);
  std::string tlsPort = std::to_string(startServer(*pool, tlsOrigin));
  std::string token = makeShareToken("share-a");

  // The edge terminates TLS with the self-signed certificate, and curl trusts it via --cacert
  // under the name localhost.
  int edgePort = startEdge("http", listeners::EdgeTLS{cert, key});
  auto args = upstreamHeaders("127.0.0.1", origin());
  args.insert(args.end(), {"--cacert", cert, "--http1.1", "-H", "X-ZAV-Token: " + token,
                           "https://localhost:" + std::to_string(edgePort) + "/headers"});
  auto r = curl(args);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("xfp=https\n"), std::string::npos) << r.body;
  // Plain HTTP to the TLS port yields no parsable reply, so the parsed status is 0.
  EXPECT_EQ(curl({url(edgePort, "/headers")}).status, 0) << "plain HTTP on a TLS port";

  // These two UpstreamTLS settings differ only in their second field. The first edge refuses the
  // self-signed TLS origin with a verification error, and the second reaches it.
  int verified = startEdge("http", std::nullopt, listeners::UpstreamTLS{true, false});
  int insecure = startEdge("http", std::nullopt, listeners::UpstreamTLS{true, true});
  auto toTLS = upstreamHeaders("127.0.0.1", tlsPort);
  toTLS.insert(toTLS.end(), {"-H", "X-ZAV-Token: " + token});
  auto v = toTLS;
  v.push_back(url(verified, "/headers"));
  auto refused = curl(v);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("tls: failed to verify certificate"), std::string::npos) << refused.body;
  auto i = toTLS;
  i.push_back(url(insecure, "/headers"));
  auto ok = curl(i);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("host=127.0.0.1:" + tlsPort), std::string::npos);
  tlsOrigin->shutdown(std::chrono::milliseconds(0));
}

// Sends `request` on a fresh connection and reads until the server closes it (or `limit` passes).
struct RawReply {
  std::string data;
  bool closedByServer = false;
};
// The request is written on a blocking socket. After that, the loop polls non-blocking reads every
// 5 ms until the deadline. Any error other than would_block, end of stream included, counts as the
// server closing. If the server stays open until the limit, closedByServer stays false.
RawReply rawExchange(int port, const std::string& request, std::chrono::milliseconds limit) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::write(s, asio::buffer(request));
  RawReply reply;
  s.non_blocking(true);
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) {
      reply.closedByServer = true;
      break;
    }
    reply.data.append(buf, n);
  }
  return reply;
}

TEST_F(HttpEdgeTest, BadRequestsGetTheServersAnswer) {
  // A 300 ms header time-out lets the slow-header case finish well inside its 4 s bound.
  int port = startEdge("http", std::nullopt, std::nullopt, std::chrono::milliseconds(300));
  // "Bad Header" has no colon, so the header block is malformed. The server answers 400 and
  // closes.
  auto bad = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", std::chrono::seconds(5));
  EXPECT_TRUE(bad.data.starts_with("HTTP/1.1 400 Bad Request\r\n")) << bad.data;
  EXPECT_TRUE(bad.closedByServer);

  // A single header of about 1.1 MB exceeds the header size limit and draws 431.
  std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n";
  auto big = rawExchange(port, huge, std::chrono::seconds(5));
  EXPECT_TRUE(big.data.starts_with("HTTP/1.1 431 ")) << big.data.substr(0, 40);

  // A header block that never completes is cut after the header time-out.
  auto start = std::chrono::steady_clock::now();
  // The headers never end, so the server closes after the header time-out without writing
  // anything.
  auto slow = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n", std::chrono::seconds(5));
  EXPECT_TRUE(slow.closedByServer);
  EXPECT_EQ(slow.data, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(HttpEdgeTest, UpstreamVanishingMidBodyAbortsTheClientOnly) {
  int port = startEdge("http");
  std::string token = makeShareToken("share-a");
  auto args = upstreamHeaders("127.0.0.1", origin());
  args.insert(args.end(), {"-H", "X-ZAV-Token: " + token, url(port, "/cut")});
  // args holds seven elements: four upstream-header arguments, "-H", the token header and the URL.
  // %{size_download} reports the body bytes curl actually received.
  auto cut = runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", args[0], args[1], args[2],
                         args[3], args[4], args[5], args[6]});
  // Fewer bytes than the announced Content-Length arrived, so curl must exit with an error.
  EXPECT_NE(cut.status, 0) << "the client must see a broken answer, not a complete one";
  EXPECT_EQ(cut.out, "1000");
  // The listener still serves, and nothing stays registered.
  auto ok = upstreamHeaders("127.0.0.1", origin());
  ok.insert(ok.end(), {"-H", "X-ZAV-Token: " + token, url(port, "/headers")});
  EXPECT_EQ(curl(ok).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sessions.DisconnectShare("share-a"), 0u);
}

TEST_F(HttpEdgeTest, GrpcCallsOfEveryKindKeepStatusAndTrailers) {
  const std::string grpcPeer = std::string(ZAV_TEST_DIR) + "/grpc_peer.py";
  BackgroundProcess upstream({python, grpcPeer, "serve"});
  // The helper's first output line carries its port after a five-character prefix.
  std::string upPort = upstream.readLine().substr(5);
  int port = startEdge("grpc");
  std::string token = makeShareToken("share-g");
  auto r = runCommand({python, grpcPeer, "call", "127.0.0.1:" + std::to_string(port), token, upPort});
  // One line per call kind: unary, a failing call, server streaming, bidirectional streaming, and
  // a call refused for missing upstream headers.
  EXPECT_EQ(r.out,
            "unary cba 42\n"
            "fail PERMISSION_DENIED not for you testing\n"
            "stream n0,n1,n2,n3,n4\n"
            "bidi A,BB,CCC\n"
            "refused PERMISSION_DENIED\n");
  // Message bytes plus the five-byte gRPC prefix of each, both directions; the refused call counts
  // the refusal's body (it was admitted, then had no upstream headers).
  const std::int64_t expected = (5 + 3) * 2 + (5 + 1) + (5 + 1) + 5 * (5 + 2) + 2 * (5 + 1 + 5 + 2 + 5 + 3) +
                                static_cast<std::int64_t>(std::string("{\"error\":\"missing upstream ip\"}\n").size());
  EXPECT_EQ(usedAfterFlush("share-g"), expected);
  EXPECT_NE(logs.text().find("[edge][listener=edge_grpc][grpc] connect_ok upstream_host=127.0.0.1:" + upPort),
            std::string::npos);
}

// Each case reaches HTTP/2 by a different route, to a plain port or a TLS port. Each one sends the
// 7-byte "h2 body" to /echo and expects HTTP version 2, status 200 and 7 bytes back.
TEST_F(HttpEdgeTest, Http2ByPriorKnowledgeUpgradeAndALPN) {
  makeSelfSignedCert(dir.path());
  const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  int plain = startEdge("http");
  int tls = startEdge("http", listeners::EdgeTLS{cert, key});
  std::string token = makeShareToken("share-a");
  struct Case {
    std::string name;
    std::vector<std::string> args;
  } cases[] = {
      {"prior knowledge", {"--http2-prior-knowledge", url(plain, "/echo")}},
      {"upgrade", {"--http2", url(plain, "/echo")}},
      {"alpn", {"--http2", "--cacert", cert, "https://localhost:" + std::to_string(tls) + "/echo"}},
  };
  for (const auto& c : cases) {
    auto args = upstreamHeaders("127.0.0.1", origin());
    args.insert(args.end(), {"-H", "X-ZAV-Token: " + token, "--data-binary", "h2 body", "-o", "/dev/null", "-w",
                             "%{http_version} %{http_code} %{size_download}"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> argv = {"curl", "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(runCommand(argv).out, "2 200 7") << c.name;
  }
  // 7 bytes each way for each of the three cases: 3 × 14 = 42.
  EXPECT_EQ(usedAfterFlush("share-a"), 3 * 14);
}

}  // namespace
}  // namespace zav::edge::testing
