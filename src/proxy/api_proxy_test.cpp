#include "proxy/api_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <boost/asio/ip/tcp.hpp>

#include "common/json.h"
#include "platform/host_system.h"
#include "proxy/test_http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using testing::rawHttpClient;
using testing::requestText;

// A proxy on a free port in front of a loopback upstream, with its files in a temporary folder.
class ApiProxy : public ::testing::Test {
 protected:
  void startProxy(testing::requestHandler upstreamHandler, std::string baseSuffix = "/v1",
                  std::string key = " sk-test\n") {
    upstream_ = std::make_unique<testing::loopbackServer>(std::move(upstreamHandler));
    startProxyAt(" \t" + upstream_->origin() + baseSuffix + "/ \n", key);
  }

  void startProxyAt(const std::string& baseURL, const std::string& key) {
    auto started = startAPIProxy(baseURL, key, log_.logger(), options());
    ASSERT_TRUE(started) << started.error().message;
    proxy_ = *started;
  }

  apiProxyOptions options() {
    return {.port = 0,
            .imageFolder = folder_.file("images"),
            .distributionOrigin = "http://127.0.0.1:1",
            .policyCachePath = folder_.file("routing-policy.json")};
  }

  testing::rawAnswer send(std::string_view method, std::string_view target, platform::headerList headers = {},
                          std::string_view body = "") {
    return testing::exchange(proxy_->port(), method, target, headers, body);
  }

  std::string activityTarget() const { return "/halcyra/activity?token=" + proxy_->token(); }

  testing::temporaryFolder folder_;
  testing::logRecorder log_;
  std::unique_ptr<testing::loopbackServer> upstream_;
  std::shared_ptr<apiProxy> proxy_;
};

void answerJson(const testing::recordedRequest&, testing::responseWriter& out) {
  out.respond(201, {{"Content-Type", "application/json"}, {"X-Upstream", "yes"}}, "{\"id\":\"resp_1\"}");
}

TEST_F(ApiProxy, ForwardsWithTheKeyInPlaceOfCodexsAndWithoutConnectionFields) {
  startProxy(answerJson);
  std::string body = R"({"model":"gpt-5.6-kemo","input":"hi"})";
  auto answer = send("POST", "/v1/responses?stream=false",
                     {{"Authorization", "Bearer codex-own"},
                      {"Connection", "keep-alive, X-Private"},
                      {"X-Private", "1"},
                      {"Keep-Alive", "timeout=5"},
                      {"Content-Type", "application/json"}},
                     body);

  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "{\"id\":\"resp_1\"}");
  EXPECT_EQ(answer.headers.get("X-Upstream"), "yes");
  auto seen = upstream_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/responses?stream=false");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].headers.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].headers.get("Accept-Encoding"), "identity");
  EXPECT_EQ(seen[0].headers.get("X-Halcyra-Varevo"), "1.5.1");
  EXPECT_EQ(seen[0].headers.get("X-Halcyra-Model"), "gpt-5.6-kemo");
  EXPECT_EQ(seen[0].headers.get("X-Forwarded-For"), "127.0.0.1");
  EXPECT_EQ(seen[0].headers.get("Host"), upstream_->origin().substr(7));
  EXPECT_FALSE(seen[0].headers.has("X-Private"));
  EXPECT_FALSE(seen[0].headers.has("Keep-Alive"));

  EXPECT_EQ(log_.details("proxy.started"),
            (std::vector<std::string>{"version=1.5.1 target=http://" + upstream_->origin().substr(7) + "/v1"}));
  EXPECT_EQ(log_.details("proxy.response"),
            (std::vector<std::string>{"status=201 method=POST path=/v1/responses content_type=application/json"}));
}

TEST_F(ApiProxy, ForwardsOtherPathsAndPassesTheirRefusalsThrough) {
  startProxy([](const testing::recordedRequest& request, testing::responseWriter& out) {
    out.respond(request.path == "/api/v1/models" ? 404 : 200, {{"Content-Type", "text/plain"}}, "from " + request.path);
  }, "/api/v1");
  struct row {
    const char* target;
    int status;
    const char* upstreamPath;
  };
  for (const row& each : {row{"/halcyra/unknown", 200, "/api/v1/halcyra/unknown"},
                          row{"/halcyra/image-x", 200, "/api/v1/halcyra/image-x"},
                          row{"/v1/models", 404, "/api/v1/models"}, row{"/responses", 200, "/api/v1/responses"}}) {
    auto answer = send("GET", each.target);
    EXPECT_EQ(answer.status, each.status) << each.target;
    EXPECT_EQ(answer.body, std::string("from ") + each.upstreamPath) << each.target;
    EXPECT_EQ(upstream_->requests().back().headers.get("Authorization"), "Bearer sk-test") << each.target;
  }
}

TEST_F(ApiProxy, RefusesForeignHostsWebPagesAndDataRequestsWithoutTheToken) {
  startProxy(answerJson);
  EXPECT_EQ(send("POST", "/v1/responses", {{"Host", "rebound.example:" + std::to_string(proxy_->port())}}, "{}").status,
            403);
  EXPECT_EQ(send("POST", "/v1/responses", {{"Origin", "https://page.example"}}, "{}").status, 403);
  EXPECT_TRUE(upstream_->requests().empty());

  EXPECT_EQ(send("GET", "/halcyra/activity").status, 403);
  EXPECT_EQ(send("GET", "/halcyra/images").status, 403);
  EXPECT_EQ(send("GET", activityTarget()).status, 200);
  EXPECT_EQ(send("GET", "/halcyra/images?token=" + proxy_->token()).body, "{\"images\":[]}\n");
  EXPECT_EQ(proxy_->token().size(), 64u);
}

TEST_F(ApiProxy, DataRoutesAnswerWithTheToken) {
  startProxy(answerJson);
  std::string token = "?token=" + proxy_->token();
  struct row {
    const char* method;
    std::string target;
    const char* body;
    int status;
    const char* answer;
  };
  for (const row& each : {row{"OPTIONS", "/halcyra/associate" + token, "", 204, ""},
                          row{"GET", "/halcyra/associate" + token, "", 405, "method not allowed\n"},
                          row{"POST", "/halcyra/associate" + token, "not json", 400, "invalid json\n"},
                          row{"POST", "/halcyra/associate" + token, R"({"image_ids":[],"conversation_key":"c"})", 200,
                              "{\"ok\":true}\n"},
                          row{"OPTIONS", "/halcyra/activity" + token, "", 204, ""},
                          row{"POST", "/halcyra/activity" + token, "{}", 405, "method not allowed\n"}}) {
    auto answer = send(each.method, each.target, {}, each.body);
    EXPECT_EQ(answer.status, each.status) << each.method << " " << each.target;
    EXPECT_EQ(answer.body, each.answer) << each.method << " " << each.target;
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << each.target;
  }
  // The store's own answer for an image it does not hold.
  for (const char* route : {"/halcyra/image/", "/halcyra/download/"}) {
    auto answer = send("GET", route + std::string("0123456789abcdef01234567") + token);
    EXPECT_EQ(answer.status, 404) << route;
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Origin"), "*") << route;
  }
  EXPECT_TRUE(upstream_->requests().empty());
}

TEST_F(ApiProxy, HealthAnswersEveryMethodWithTheBuiltInPolicy) {
  startProxy(answerJson);
  for (const char* method : {"GET", "OPTIONS", "POST"}) {
    auto answer = send(method, "/halcyra/health");
    EXPECT_EQ(answer.status, 200) << method;
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.body, "{\"routing_policy\":\"builtin-1.5.0\",\"status\":\"ok\",\"version\":\"1.5.1\"}\n");
  }
}

TEST_F(ApiProxy, DeadUpstreamGives502AndLeavesNoActivity) {
  int deadPort = testing::freeLoopbackPort();
  startProxyAt("http://127.0.0.1:" + std::to_string(deadPort) + "/v1", "k");
  auto answer = send("POST", "/v1/responses", {{"Content-Type", "application/json"}}, R"({"model":"gpt-5.6-ruvo"})");

  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "Halcyra Varevo proxy error\n");
  EXPECT_EQ(log_.details("proxy.error").size(), 1u);
  auto activity = parseJson(send("GET", activityTarget()).body);
  ASSERT_TRUE(activity);
  EXPECT_EQ((*activity)["active"], false);
}

// Upstream streams come chunked, or with a declared length, which the proxy drops for event
// streams.
class ApiProxyEventStream : public ApiProxy, public ::testing::WithParamInterface<bool> {};

TEST_P(ApiProxyEventStream, PassesTheStreamOnEventByEvent) {
  bool chunked = GetParam();
  if (chunked && platform::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP holds each chunk back until the size line of the next one arrives";
  }
  std::string first = "event: response.created\ndata: {\"type\":\"response.created\",\"n\":1}\n\n";
  std::string second = "event: response.completed\ndata: {\"type\":\"response.completed\",\"n\":2}\n\n";
  std::promise<void> clientSawFirst;
  std::promise<bool> upstreamWaited;
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    std::optional<size_t> length;
    if (!chunked) length = first.size() + second.size();
    out.begin(200, {{"Content-Type", "text/event-stream"}}, length);
    out.write(first);
    upstreamWaited.set_value(clientSawFirst.get_future().wait_for(10s) == std::future_status::ready);
    out.write(second);
    out.finish();
  });
  rawHttpClient client(proxy_->port());
  client.send(requestText(proxy_->port(), "POST", "/v1/responses", {{"Content-Type", "application/json"}},
                          R"({"model":"gpt-5.6-nivo","stream":true})"));
  std::string head = client.readThrough("\"n\":1}\n\n");
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  clientSawFirst.set_value();
  EXPECT_TRUE(upstreamWaited.get_future().get()) << "the first event was held back";
  EXPECT_NE(client.readThrough("\"n\":2}\n\n"), "");
}

INSTANTIATE_TEST_SUITE_P(Framing, ApiProxyEventStream, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Chunked" : "DeclaredLength"; });

TEST_F(ApiProxy, ClientGoingAwayEndsTheUpstreamTransfer) {
  std::promise<void> upstreamCut;
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    out.begin(200, {{"Content-Type", "text/event-stream"}});
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.write("event: response.in_progress\ndata: {\"type\":\"response.in_progress\"}\n\n") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    upstreamCut.set_value();
  });
  rawHttpClient client(proxy_->port());
  client.send(requestText(proxy_->port(), "POST", "/v1/responses", {}, R"({"model":"gpt-5.6-nivo"})"));
  ASSERT_NE(client.readThrough("in_progress\"}\n\n"), "");
  auto closedAt = std::chrono::steady_clock::now();
  client.close();
  ASSERT_EQ(upstreamCut.get_future().wait_for(15s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 15s);
}

TEST_F(ApiProxy, BadSchemeFailsAndLeavesThePortFree) {
  int port = testing::freeLoopbackPort();
  auto settings = options();
  settings.port = port;
  for (const char* base : {"ftp://relay.example/v1", "relay.example", "http:///v1"}) {
    auto started = startAPIProxy(base, "k", {}, settings);
    ASSERT_FALSE(started) << base;
    EXPECT_EQ(started.error().message, "中转 API 地址无效");
  }
  auto started = startAPIProxy("https://relay.example/v1", "k", {}, settings);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)->port(), port);
}

TEST_F(ApiProxy, BusyPortIsReported) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  int port = holder.local_endpoint().port();
  auto settings = options();
  settings.port = port;
  auto started = startAPIProxy("https://relay.example/v1", "k", {}, settings);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message.starts_with(formatText("本机代理端口 %d 无法使用：listen tcp 127.0.0.1:%d: bind: ", port, port)))
      << started.error().message;
}

TEST_F(ApiProxy, CloseRaisesTheStopSignalOnceAndCutsStreams) {
  std::promise<void> release;
  auto released = release.get_future().share();
  startProxy([released](const testing::recordedRequest&, testing::responseWriter& out) {
    // A declared length, so that the first event is passed on by every platform's client.
    out.begin(200, {{"Content-Type", "text/event-stream"}}, size_t(1) << 20);
    out.write("event: response.created\ndata: {\"type\":\"response.created\"}\n\n");
    released.wait_for(20s);
  });
  rawHttpClient client(proxy_->port());
  client.send(requestText(proxy_->port(), "POST", "/v1/responses", {}, "{}"));
  ASSERT_NE(client.readThrough("\"response.created\"}\n\n"), "");
  EXPECT_FALSE(proxy_->done().raised());

  proxy_->close();
  proxy_->close();

  EXPECT_TRUE(proxy_->done().raised());
  EXPECT_TRUE(client.waitForClose());
  release.set_value();
  EXPECT_TRUE(log_.details("proxy.stopped").empty());
}

}  // namespace
}  // namespace varevo
