// Adapted traffic through the real proxy: Codex's Responses requests against a loopback upstream
// that speaks each family's protocol, and the answers Codex gets back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "common/base64.h"
#include "common/json.h"
#include "proxy/api_proxy.h"
#include "proxy/test_http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kPngBase64 = base64Encode("\x89PNG\r\n\x1a\n" + std::string(300, 'p'));

class AdaptedTraffic : public ::testing::Test {
 protected:
  void startProxy(testing::requestHandler upstreamHandler) {
    upstream_ = std::make_unique<testing::loopbackServer>(std::move(upstreamHandler));
    auto started = startAPIProxy(upstream_->origin() + "/v1", "sk-test", log_.logger(),
                                 {.port = 0,
                                  .imageFolder = folder_.file("images"),
                                  .distributionOrigin = "http://127.0.0.1:1",
                                  .policyCachePath = folder_.file("routing-policy.json")});
    ASSERT_TRUE(started) << started.error().message;
    proxy_ = *started;
  }

  testing::rawAnswer postResponses(const Json& body) {
    return testing::exchange(proxy_->port(), "POST", "/v1/responses", {{"Content-Type", "application/json"}},
                             body.dump());
  }

  Json activity() {
    auto answer = testing::exchange(proxy_->port(), "GET", "/halcyra/activity?token=" + proxy_->token());
    return Json::parse(answer.body);
  }

  testing::temporaryFolder folder_;
  testing::logRecorder log_;
  std::unique_ptr<testing::loopbackServer> upstream_;
  std::shared_ptr<apiProxy> proxy_;
};

// The assistant text of a synthetic stream, from its completed event.
std::string streamedText(const testing::rawAnswer& answer) {
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_THAT(answer.body, ::testing::EndsWith("data: [DONE]\n\n"));
  size_t at = answer.body.rfind("data: {\"response\"");
  if (at == std::string::npos) return "<no completed event>";
  std::string line = answer.body.substr(at + 6, answer.body.find('\n', at) - at - 6);
  Json completed = Json::parse(line);
  EXPECT_EQ(completed["type"], "response.completed");
  return completed["response"]["output"][0]["content"][0]["text"];
}

void answerEachProtocol(const testing::recordedRequest& request, testing::responseWriter& out) {
  const platform::headerList json = {{"Content-Type", "application/json"}};
  if (request.path == "/v1/chat/completions") {
    out.respond(200, json, R"({"model":"gemini-2.5-pro","choices":[{"message":{"content":"你好 <b>"}}]})");
  } else if (request.path == "/v1/images/generations") {
    out.respond(200, json, R"({"data":[{"b64_json":")" + kPngBase64 + R"("}]})");
  } else if (request.path == "/v1/videos/generations") {
    out.respond(200, json, R"({"id":"video_1","status":"processing"})");
  } else if (request.path == "/v1beta/models/gemini-2.5-flash-image:generateContent") {
    out.respond(200, json,
                R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":")" +
                    kPngBase64 + R"("}}]}}]})");
  } else {
    out.respond(404, json, R"({"error":"unexpected path"})");
  }
}

TEST_F(AdaptedTraffic, EachFamilyReachesItsEndpointAndCodexGetsAStream) {
  startProxy(answerEachProtocol);
  struct testCase {
    std::string model;
    std::string upstreamPath;
    std::string text;
  };
  const testCase cases[] = {
      {"gemini-2.5-pro", "/v1/chat/completions", "你好 <b>"},
      {"grok-imagine-1", "/v1/images/generations", "图片已生成，并显示在当前对话中。"},
      {"grok-imagine-video-1", "/v1/videos/generations", "视频任务已提交。任务 ID：video_1，状态：processing。"},
      {"gemini-2.5-flash-image", "/v1beta/models/gemini-2.5-flash-image:generateContent",
       "图片已生成，并显示在当前对话中。"},
  };
  for (const auto& c : cases) {
    auto answer = postResponses({{"model", c.model}, {"input", "画一只猫"}, {"stream", true}});
    EXPECT_EQ(streamedText(answer), c.text) << c.model;
    auto seen = upstream_->requests().back();
    EXPECT_EQ(seen.path, c.upstreamPath) << c.model;
    EXPECT_EQ(seen.headers.get("X-Halcyra-Model"), c.model);
    EXPECT_EQ(seen.headers.get("Authorization"), "Bearer sk-test");
  }
  auto chat = upstream_->requests().front();
  EXPECT_EQ(chat.body, R"({"messages":[{"content":"画一只猫","role":"user"}],"model":"gemini-2.5-pro","stream":true,)"
                       R"("stream_options":{"include_usage":true}})")
      << "the chat answer above came as JSON to a streamed request";
  EXPECT_EQ(chat.headers.get("X-Halcyra-Family"), "gemini");
  EXPECT_EQ(chat.headers.get("X-Halcyra-Protocol"), "chat");
  EXPECT_EQ(chat.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(proxy_->store()->listForConversation("").size(), 1u) << "the same image is stored once";
}

TEST_F(AdaptedTraffic, AGrokTextModelGoesOutAsAResponsesRequest) {
  startProxy([](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(200, {{"Content-Type", "text/event-stream"}},
                "event: response.completed\ndata: {\"type\":\"response.completed\"}\n\n");
  });
  const std::string body = R"({"model":"grok-4","input":"hi","stream":true})";
  auto answer =
      testing::exchange(proxy_->port(), "POST", "/v1/responses", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("response.completed"));
  auto seen = upstream_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].headers.get("X-Halcyra-Family"), "grok");
  EXPECT_FALSE(seen[0].headers.has("X-Halcyra-Protocol"));
  EXPECT_EQ(log_.details("protocol.native"),
            std::vector<std::string>{"model=grok-4 responses=/v1/responses protocol=responses"});
}

TEST_F(AdaptedTraffic, UpstreamRefusalsComeBackAsExplanationsInACompletedStream) {
  struct refusal {
    int status;
    std::string body;
  };
  std::map<std::string, refusal> refusals = {
      {"gpt-5.6-ruvo", {503, "all available accounts exhausted"}},
      {"gpt-5.6-nivo", {503, R"({"error":"No available accounts"})"}},
      {"gemini-2.5-pro", {429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"}},
      {"grok-4", {502, "concurrency limit exceeded for user"}},
      {"grok-3", {400, "xAI upstream rejected the request"}},
      {"gpt-4.1", {500, ""}},
  };
  startProxy([&](const testing::recordedRequest& request, testing::responseWriter& out) {
    const refusal& answer = refusals.at(request.headers.get("X-Halcyra-Model").value_or(""));
    out.respond(answer.status, {{"Content-Type", "application/json"}}, answer.body);
  });
  const std::pair<std::string, std::string> cases[] = {
      {"gpt-5.6-ruvo", "gpt-5.6-ruvo 暂时没有可用的上游账号（HTTP 503）。这是 Sub2API 账号池已耗尽"},
      {"gpt-5.6-nivo", "gpt-5.6-nivo 暂时没有可用的上游账号（HTTP 503）。账号可能已达到额度"},
      {"gemini-2.5-pro", "Gemini 请求未完成：当前 Sub2API 账号的并发槽仍被其他请求占用。"},
      {"grok-4", "Grok 请求未完成：当前 Sub2API 上游账号的并发已满。"},
      {"grok-3", "Grok 请求被 xAI 上游拒绝（HTTP 400）。Varevo 已使用正确接口和请求格式；请在 Sub2API 检查模型 grok-3"},
      {"gpt-4.1", "gpt-4.1 请求失败（HTTP 500）：上游没有返回详细信息"},
  };
  for (const auto& [model, text] : cases) {
    auto answer = postResponses({{"model", model}, {"input", "hi"}});
    EXPECT_THAT(streamedText(answer), ::testing::StartsWith(text)) << model;
  }
  EXPECT_EQ(log_.details("protocol.upstream_error").size(), std::size(cases));
}

// A point the fake upstream waits at until the test lets it pass. The test opens every gate when it
// ends, so a failing test never leaves the upstream waiting.
class gate {
 public:
  void open() { std::call_once(once_, [this] { promise_.set_value(); }); }
  void pass() const { future_.wait_for(20s); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag once_;
};

struct streamGates {
  gate arrived, sendFirst, sendToolCall, sendEnd;
  void openAll() {
    for (gate* g : {&arrived, &sendFirst, &sendToolCall, &sendEnd}) g->open();
  }
};

struct openGatesOnExit {
  streamGates& gates;
  ~openGatesOnExit() { gates.openAll(); }
};

TEST_F(AdaptedTraffic, ShowsASmartRoutedRequestsProgressAndItsFallback) {
  auto gates = std::make_shared<streamGates>();
  startProxy([gates](const testing::recordedRequest& request, testing::responseWriter& out) {
    if (Json::parse(request.body)["model"] != "grok-4.6") {
      out.respond(503, {}, "service temporarily unavailable");
      return;
    }
    gates->arrived.open();
    gates->sendFirst.pass();
    const std::string events[] = {
        "event: response.created\ndata: {\"type\":\"response.created\"}\n\n",
        "event: response.output_item.added\ndata: {\"item\":{\"type\":\"function_call\"},"
        "\"type\":\"response.output_item.added\"}\n\n",
        "event: response.completed\ndata: {\"type\":\"response.completed\"}\n\n"};
    // A declared length: Wine's WinHTTP holds a chunk back until the next chunk's size arrives.
    out.begin(200, {{"Content-Type", "text/event-stream"}}, events[0].size() + events[1].size() + events[2].size());
    out.write(events[0]);
    gates->sendToolCall.pass();
    out.write(events[1]);
    gates->sendEnd.pass();
    out.write(events[2]);
    out.finish();
  });
  openGatesOnExit release{*gates};
  testing::rawHttpClient codex(proxy_->port());
  codex.send(testing::requestText(proxy_->port(), "POST", "/v1/responses", {{"Content-Type", "application/json"}},
                                  R"({"model":"halcyra-auto","input":"convert this table to json","stream":true})"));

  gates->arrived.pass();
  Json waiting = activity();
  EXPECT_EQ(waiting["active"], true);
  EXPECT_EQ(waiting["model"], "gpt-5.6-kemo");
  EXPECT_EQ(waiting["stage"], "waiting");

  gates->sendFirst.open();
  ASSERT_NE(codex.readThrough("response.created\"}\n\n"), "");
  Json streaming = activity();
  EXPECT_EQ(streaming["model"], "grok-4.6");
  EXPECT_EQ(streaming["stage"], "streaming");
  EXPECT_EQ(streaming["id"], waiting["id"]);

  gates->sendToolCall.open();
  ASSERT_NE(codex.readThrough("response.output_item.added\"}\n\n"), "");
  EXPECT_EQ(activity()["stage"], "tool");

  gates->sendEnd.open();
  ASSERT_NE(codex.readThrough("0\r\n\r\n"), "");
  EXPECT_EQ(activity()["active"], false);
  EXPECT_EQ(log_.details("router.fallback"),
            std::vector<std::string>{"from=gpt-5.6-kemo to=grok-4.6 reason=upstream_503"});
}

}  // namespace
}  // namespace varevo
