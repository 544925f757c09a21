#include "proxy/proxy_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "proxy/test_http_client.h"

namespace varevo {
namespace {

using testing::rawHttpClient;
using testing::requestText;

// A server on a free port, served on its own thread until the end of the test.
struct runningServer {
  explicit runningServer(requestHandler handler, serverLimits limits = {}) {
    auto listening = proxyServer::listen(0, std::move(handler), limits);
    EXPECT_TRUE(listening) << listening.error().message;
    server = std::move(*listening);
    serving = std::jthread([this] { ended.set_value(server->serve()); });
  }
  ~runningServer() { server->close(); }
  int port() const { return server->port(); }

  std::unique_ptr<proxyServer> server;
  std::promise<Error> ended;
  std::jthread serving;
};

// Looks until the token is raised or ten seconds pass; true when it was raised. No stop callback:
// the MinGW runtime's can hang when deregistered while the callback runs.
bool waitForCancel(std::stop_token token) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!token.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return token.stop_requested();
}

requestHandler echoPath() {
  return [](incomingRequest& request, responseSink& sink) { respond(sink, 200, {}, request.method + " " + request.target); };
}

// "/stream" writes one chunk, then holds the answer open until the request is cancelled; other
// paths are answered at once.
requestHandler holdOpen(std::promise<bool>& cancelled) {
  return [&cancelled](incomingRequest& request, responseSink& sink) {
    if (request.path != "/stream") {
      respond(sink, 200, {}, "done");
      return;
    }
    sink.begin(200, {{"Content-Type", "text/event-stream"}});
    sink.write("event: one\n\n");
    cancelled.set_value(waitForCancel(request.cancel));
  };
}

TEST(ProxyServer, ChunksAnAnswerWithoutLengthAndKeepsTheConnection) {
  runningServer running([](incomingRequest& request, responseSink& sink) {
    sink.begin(200, {{"Content-Type", "text/plain"}, {"Connection", "upgrade"}});
    sink.write(request.target);
    sink.write("!");
    sink.finish();
  });
  rawHttpClient client(running.port());
  for (const char* target : {"/first", "/second?x=1"}) {
    client.send(requestText(running.port(), "GET", target));
    EXPECT_EQ(client.readThrough("0\r\n\r\n"),
              formatText("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "%zx\r\n%s\r\n1\r\n!\r\n0\r\n\r\n",
                         std::string_view(target).size(), target));
  }
}

// Bytes of the next requests that arrive with a request stay buffered while it is answered.
TEST(ProxyServer, AnswersRequestsSentTogetherInTheirOrder) {
  runningServer running([](incomingRequest& request, responseSink& sink) {
    respond(sink, 200, {}, request.target + ":" + request.body);
  });
  int port = running.port();
  rawHttpClient client(port);
  client.send(requestText(port, "POST", "/one", {}, "first body") + requestText(port, "GET", "/two") +
              requestText(port, "POST", "/three", {}, std::string(70000, 'x')));
  std::vector<std::string> expected{"/one:first body", "/two:", "/three:" + std::string(70000, 'x')};
  for (const auto& body : expected) {
    auto answer = client.readAnswer();
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.body, body);
  }
}

TEST(ProxyServer, FramesHeadAndOldClientsAndAnswersExpectContinue) {
  runningServer running(echoPath());
  auto head = testing::exchange(running.port(), "HEAD", "/h");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), "7");
  EXPECT_EQ(head.body, "");

  rawHttpClient old(running.port());
  old.send("GET /old HTTP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_EQ(old.readThrough("GET /old"), "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nGET /old");
  EXPECT_TRUE(old.waitForClose());

  rawHttpClient expecting(running.port());
  expecting.send("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(expecting.readThrough("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  expecting.send("{}");
  EXPECT_EQ(expecting.readAnswer().body, "POST /e");
}

TEST(ProxyServer, CutsARequestHeaderThatIsLateButNotAConnectionIdleWithinItsTime) {
  runningServer running(echoPath(), serverLimits{.headerTimeout = std::chrono::milliseconds(200)});
  rawHttpClient slow(running.port());
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(slow.waitForClose());

  rawHttpClient idle(running.port());
  idle.send(requestText(running.port(), "GET", "/one"));
  EXPECT_EQ(idle.readAnswer().body, "GET /one");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  idle.send(requestText(running.port(), "GET", "/two"));
  EXPECT_EQ(idle.readAnswer().body, "GET /two");
}

TEST(ProxyServer, ClosesAnIdleConnectionAndAStalledBodyInTime) {
  runningServer running(echoPath(), serverLimits{.idleTimeout = std::chrono::milliseconds(300),
                                                 .bodyStallTimeout = std::chrono::milliseconds(300)});
  rawHttpClient idle(running.port());
  idle.send(requestText(running.port(), "GET", "/one"));
  EXPECT_EQ(idle.readAnswer().body, "GET /one");
  auto idleSince = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.waitForClose());
  EXPECT_LT(std::chrono::steady_clock::now() - idleSince, std::chrono::seconds(5));

  rawHttpClient stalled(running.port());
  stalled.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12");
  auto stalledSince = std::chrono::steady_clock::now();
  EXPECT_TRUE(stalled.waitForClose());
  EXPECT_LT(std::chrono::steady_clock::now() - stalledSince, std::chrono::seconds(5));

  // A body that keeps coming is not cut, however long it takes in all.
  rawHttpClient steady(running.port());
  steady.send("POST /steady HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n");
  for (char c : std::string("12345")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    steady.send(std::string(1, c));
  }
  EXPECT_EQ(steady.readAnswer().body, "POST /steady");
}

TEST(ProxyServer, CountsOnlyWorkingConnectionsTowardTheCap) {
  std::promise<bool> cancelled;
  runningServer running(holdOpen(cancelled), serverLimits{.maxConnections = 2});
  int port = running.port();
  std::vector<std::unique_ptr<rawHttpClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<rawHttpClient>(port));
    idle.back()->send(requestText(port, "GET", "/quick"));
    ASSERT_EQ(idle.back()->readAnswer().status, 200) << i;
  }
  rawHttpClient streaming(port);
  streaming.send(requestText(port, "GET", "/stream"));
  ASSERT_NE(streaming.readThrough("event: one\n\n"), "");
  rawHttpClient second(port);
  second.send(requestText(port, "GET", "/quick"));
  EXPECT_EQ(second.readAnswer().status, 200);

  // Two connections work (the stream, and one reading its request): the cap is reached.
  rawHttpClient reading(port);
  reading.send("GET /slow HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rawHttpClient refused(port);
  refused.send(requestText(port, "GET", "/quick"));
  EXPECT_EQ(refused.readAnswer().status, 0);
  idle[0]->send(requestText(port, "GET", "/quick"));
  EXPECT_EQ(idle[0]->readAnswer().status, 0);
  reading.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  idle[1]->send(requestText(port, "GET", "/quick"));
  EXPECT_EQ(idle[1]->readAnswer().status, 200);
  streaming.close();
  EXPECT_TRUE(cancelled.get_future().get());
}

std::string requestWithField(const std::string& field) { return "GET / HTTP/1.1\r\nHost: x\r\n" + field + "\r\n\r\n"; }

// Header fields as large as a few big cookies: refused by the server's own limit, and refused the
// same way when the library is the one that gives up; the server keeps serving.
TEST(ProxyServer, AnswersHugeHeaderFieldsWith431AndKeepsServing) {
  for (serverLimits limits : {serverLimits{}, serverLimits{.maxHeaderBytes = 4 << 20, .maxFieldBytes = 4 << 20}}) {
    runningServer running(echoPath(), limits);
    for (const std::string& field : {"Cookie: " + std::string(65534, 'c'), std::string(65534, 'N') + ": v"}) {
      rawHttpClient client(running.port());
      client.send(requestWithField(field));
      EXPECT_EQ(client.readAnswer().status, 431) << field.substr(0, 20);
      EXPECT_TRUE(client.waitForClose());
    }
    EXPECT_EQ(testing::exchange(running.port(), "GET", "/still", {{"Cookie", std::string(30000, 'c')}}).body,
              "GET /still");
  }
  // Continuation lines count toward the field they continue.
  runningServer running(echoPath());
  rawHttpClient folded(running.port());
  folded.send(requestWithField("X-Folded: a\r\n " + std::string(20000, 'b') + "\r\n " + std::string(20000, 'c')));
  EXPECT_EQ(folded.readAnswer().status, 431);
}

TEST(ProxyServer, RefusesAmbiguousRequestFraming) {
  runningServer running(echoPath());
  struct row {
    const char* name;
    std::string request;
    int status;
  };
  const row rows[] = {
      {"second host", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"gzip alone", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"chunked, gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"gzip then chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"length and chunked", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200},
  };
  for (const row& each : rows) {
    rawHttpClient client(running.port());
    client.send(each.request);
    EXPECT_EQ(client.readAnswer().status, each.status) << each.name;
  }
}

TEST(ProxyServer, RefusesBodiesOverTheLimitAndMalformedRequests) {
  runningServer running(echoPath(), serverLimits{.maxBodyBytes = 4});
  EXPECT_EQ(testing::exchange(running.port(), "POST", "/big", {}, "12345").status, 413);
  EXPECT_EQ(testing::exchange(running.port(), "POST", "/small", {}, "1234").body, "POST /small");
  rawHttpClient broken(running.port());
  broken.send("GET /x HTTP/1.1\r\nHost x\r\n\r\n");
  EXPECT_EQ(broken.readAnswer().status, 400);
  rawHttpClient absolute(running.port());
  absolute.send("GET http://elsewhere.example/ HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n");
  EXPECT_EQ(absolute.readAnswer().status, 400);
}

TEST(ProxyServer, ShortBodyCutsTheConnection) {
  runningServer running([](incomingRequest&, responseSink& sink) {
    sink.begin(200, {{"Content-Length", "10"}});
    sink.write("12345");
    EXPECT_FALSE(sink.finish());
  });
  rawHttpClient client(running.port());
  client.send(requestText(running.port(), "GET", "/"));
  auto answer = client.readAnswer();
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.error.empty());
}

TEST(ProxyServer, ClientHangingUpCancelsTheRequest) {
  std::promise<bool> cancelled;
  runningServer running(holdOpen(cancelled));
  rawHttpClient client(running.port());
  client.send(requestText(running.port(), "GET", "/stream"));
  ASSERT_NE(client.readThrough("event: one\n\n"), "");
  client.close();
  EXPECT_TRUE(cancelled.get_future().get());
}

TEST(ProxyServer, CloseCutsOpenStreamsAndFreesThePort) {
  std::promise<bool> cancelled;
  runningServer running(holdOpen(cancelled));
  int port = running.port();
  rawHttpClient client(port);
  client.send(requestText(port, "GET", "/stream"));
  ASSERT_NE(client.readThrough("event: one\n\n"), "");
  rawHttpClient idle(port);
  idle.send(requestText(port, "GET", "/idle"));
  ASSERT_EQ(idle.readAnswer().status, 200);

  running.server->close();

  EXPECT_TRUE(cancelled.get_future().get());
  EXPECT_TRUE(client.waitForClose());
  EXPECT_TRUE(idle.waitForClose());
  EXPECT_EQ(running.ended.get_future().get().kind, ErrorKind::closed);
  auto again = proxyServer::listen(port, echoPath());
  EXPECT_TRUE(again) << again.error().message;
}

TEST(ProxyServer, ReportsABusyPort) {
  runningServer running(echoPath());
  auto second = proxyServer::listen(running.port(), echoPath());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message.starts_with(formatText("listen tcp 127.0.0.1:%d: bind: ", running.port())))
      << second.error().message;
}

}  // namespace
}  // namespace varevo
