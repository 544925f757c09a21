// Adapted chat answers that stream, through the real proxy against a loopback chat upstream:
// deltas as they arrive, tool calls, token counts, a JSON answer to a streamed request, upstream
// cuts reaching Codex as failures, the Gemini queue held for the whole stream, and a conversation
// turn of Codex's own shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "common/json.h"
#include "platform/host_system.h"
#include "proxy/api_proxy.h"
#include "proxy/responses_stream_check.h"
#include "proxy/test_http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string chunk(const Json& delta, const Json& finishReason = nullptr) {
  Json body = {{"model", "gemini-2.5-pro"},
               {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}}})}};
  return "data: " + body.dump() + "\n\n";
}
const std::string kUsage =
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":42,\"completion_tokens\":7,\"total_tokens\":49}}\n\n";
const std::string kDone = "data: [DONE]\n\n";
const platform::headerList kEventStream = {{"Content-Type", "text/event-stream"}};

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// A point the fake upstream waits at until the test lets it pass; opened on exit so that a
// failing test never leaves the upstream waiting.
class gate {
 public:
  void open() { std::call_once(once_, [this] { promise_.set_value(); }); }
  void pass() const { future_.wait_for(20s); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag once_;
};

class StreamedAdaptation : public ::testing::Test {
 protected:
  void TearDown() override { release_.open(); }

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

  std::string responsesRequest(const Json& body) {
    return testing::requestText(proxy_->port(), "POST", "/v1/responses", {{"Content-Type", "application/json"}},
                                body.dump());
  }

  testing::rawAnswer post(const Json& body) {
    testing::rawHttpClient codex(proxy_->port());
    codex.send(responsesRequest(body));
    return codex.readAnswer();
  }

  testing::temporaryFolder folder_;
  testing::logRecorder log_;
  gate release_;
  std::unique_ptr<testing::loopbackServer> upstream_;
  std::shared_ptr<apiProxy> proxy_;
};

const Json kGeminiTurn = {{"model", "gemini-2.5-pro"}, {"input", "hi"}, {"stream", true}};

TEST_F(StreamedAdaptation, ASlowAnswerReachesCodexDeltaByDelta) {
  const std::vector<std::string> first = {chunk({{"role", "assistant"}, {"content", "Hel"}})};
  const std::vector<std::string> rest = {chunk({{"content", "lo"}}), chunk(Json::object(), "stop"), kUsage, kDone};
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    // A declared length: Wine's WinHTTP holds each chunk back until the next chunk's size arrives.
    out.begin(200, kEventStream, joined(first).size() + joined(rest).size());
    out.write(joined(first));
    release_.pass();
    out.write(joined(rest));
    out.finish();
  });
  testing::rawHttpClient codex(proxy_->port());
  codex.send(responsesRequest(kGeminiTurn));
  std::string early = codex.readThrough("\"delta\":\"Hel\"");
  EXPECT_THAT(early, HasSubstr("response.created")) << "the first delta arrives while the upstream still writes";
  release_.open();
  std::string stream = early + codex.readThrough("data: [DONE]\n\n");
  std::string body = stream.substr(stream.find("\r\n\r\n") + 4);
  // Undo the chunked framing of the answer to Codex.
  std::string events;
  for (size_t at = 0; at < body.size();) {
    size_t line = body.find("\r\n", at);
    size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
    events += body.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
  auto checked = testing::checkResponsesStream(events);
  EXPECT_THAT(checked.problems, IsEmpty()) << events;
  EXPECT_EQ(checked.terminal, "response.completed");
  EXPECT_EQ(checked.response["output"][0]["content"][0]["text"], "Hello");
  EXPECT_EQ(checked.response["usage"]["input_tokens"], 42);
  EXPECT_EQ(checked.response["usage"]["total_tokens"], 49);
  EXPECT_THAT(stream, HasSubstr("Content-Type: text/event-stream; charset=utf-8"));
  EXPECT_THAT(log_.details("proxy.stream_failed"), IsEmpty());
}

TEST_F(StreamedAdaptation, AStreamedToolCallArrivesWholeAndAJsonAnswerStillConverts) {
  bool asJson = false;
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    if (asJson) {
      out.respond(200, {{"Content-Type", "application/json"}},
                  R"({"model":"gemini-2.5-pro","choices":[{"message":{"content":"plain"},"finish_reason":"length"}],)"
                  R"("usage":{"prompt_tokens":5,"completion_tokens":3,"total_tokens":8,)"
                  R"("completion_tokens_details":{"reasoning_tokens":2}}})");
      return;
    }
    out.respond(200, kEventStream,
                chunk({{"tool_calls", Json::parse(R"([{"index":0,"id":"call_1","type":"function",
                                                       "function":{"name":"shell","arguments":"{\"command\":"}}])")}}) +
                    chunk({{"tool_calls", Json::parse(R"([{"index":0,"function":{"arguments":"[\"ls\"]}"}}])")}}) +
                    chunk(Json::object(), "tool_calls") + kUsage + kDone);
  });
  auto streamed = post(kGeminiTurn);
  auto checked = testing::checkResponsesStream(streamed.body);
  EXPECT_THAT(checked.problems, IsEmpty()) << streamed.body;
  ASSERT_EQ(checked.response["output"].size(), 1u);
  EXPECT_EQ(checked.response["output"][0]["type"], "function_call");
  EXPECT_EQ(checked.response["output"][0]["call_id"], "call_1");
  EXPECT_EQ(checked.response["output"][0]["name"], "shell");
  EXPECT_EQ(checked.response["output"][0]["arguments"], "{\"command\":[\"ls\"]}");
  EXPECT_EQ(checked.response["usage"]["output_tokens"], 7);

  asJson = true;
  auto buffered = post(kGeminiTurn);
  auto converted = testing::checkResponsesStream(buffered.body);
  EXPECT_THAT(converted.problems, IsEmpty()) << buffered.body;
  EXPECT_EQ(converted.terminal, "response.incomplete");
  EXPECT_EQ(converted.response["output"][0]["content"][0]["text"], "plain");
  EXPECT_EQ(converted.response["usage"]["output_tokens_details"]["reasoning_tokens"], 2);
  EXPECT_EQ(converted.response["usage"]["total_tokens"], 8);
}

TEST_F(StreamedAdaptation, UpstreamCutsReachCodexAsFailures) {
  const std::string partial = chunk({{"content", "Hel"}});
  struct testCase {
    std::string name;
    Json request;
    bool declaredLength;
  };
  startProxy([&](const testing::recordedRequest& request, testing::responseWriter& out) {
    bool declared = request.headers.get("X-Test-Cut").value_or("") == "length";
    bool native = request.path == "/v1/responses";
    bool json = Json::parse(request.body).value("model", "") == "gemini-json";
    platform::headerList fields = json ? platform::headerList{{"Content-Type", "application/json"}} : kEventStream;
    out.begin(200, fields, declared ? std::optional<size_t>(partial.size() + 100) : std::nullopt);
    out.write(json ? std::string(R"({"choices":[{"message":{"content":"trunc)") : native ? "event: response.created\n" : partial);
    out.abort();
  });
  for (const char* cut : {"length", "chunked"}) {
    SCOPED_TRACE(cut);
    testing::rawHttpClient codex(proxy_->port());
    codex.send(testing::requestText(proxy_->port(), "POST", "/v1/responses",
                                    {{"Content-Type", "application/json"}, {"X-Test-Cut", cut}}, kGeminiTurn.dump()));
    auto streamed = codex.readAnswer();
    auto checked = testing::checkResponsesStream(streamed.body);
    EXPECT_THAT(checked.problems, IsEmpty()) << streamed.body;
    EXPECT_EQ(checked.terminal, "response.failed") << streamed.body;
    EXPECT_THAT(std::string(checked.response["error"]["message"]), HasSubstr("内容不完整，请重试"));

    testing::rawHttpClient native(proxy_->port());
    native.send(testing::requestText(proxy_->port(), "POST", "/v1/responses",
                                     {{"Content-Type", "application/json"}, {"X-Test-Cut", cut}},
                                     R"({"model":"gpt-5","input":"hi","stream":true})"));
    auto forwarded = native.readAnswer();
    // Wine's WinHTTP ends a chunked body quietly when the connection closes (README, Wine notes).
    if (std::string_view(cut) == "length" || !platform::runningUnderWine()) {
      EXPECT_NE(forwarded.error, "") << "a cut native stream is cut toward Codex too";
    }

    testing::rawHttpClient buffered(proxy_->port());
    buffered.send(testing::requestText(proxy_->port(), "POST", "/v1/responses",
                                       {{"Content-Type", "application/json"}, {"X-Test-Cut", cut}},
                                       R"({"model":"gemini-json","input":"hi"})"));
    auto whole = buffered.readAnswer();
    EXPECT_EQ(whole.status, 502) << "a cut JSON answer is not taken for a whole one";
  }
  auto failures = log_.details("proxy.stream_failed");
  ASSERT_EQ(failures.size(), platform::runningUnderWine() ? 3u : 4u);
  EXPECT_THAT(failures[0], ::testing::StartsWith("path=/v1/chat/completions model=gemini-2.5-pro bytes="));
  EXPECT_THAT(failures[1], ::testing::StartsWith("path=/v1/responses model=gpt-5 bytes="));
  for (const auto& detail : failures) EXPECT_THAT(detail, ::testing::Not(HasSubstr("sk-test")));
}

TEST_F(StreamedAdaptation, HoldsTheGeminiQueueUntilTheStreamEnds) {
  std::atomic<int> arrived = 0;
  const std::string answer = chunk({{"content", "one"}}) + chunk(Json::object(), "stop") + kDone;
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    if (++arrived == 1) {
      out.begin(200, kEventStream, answer.size());
      out.write(answer.substr(0, 20));
      release_.pass();
      out.write(answer.substr(20));
      out.finish();
      return;
    }
    out.respond(200, kEventStream, answer);
  });
  testing::rawHttpClient first(proxy_->port());
  first.send(responsesRequest(kGeminiTurn));
  ASSERT_NE(first.readThrough("response.created"), "");
  auto second = std::async(std::launch::async, [&] { return post(kGeminiTurn); });
  EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(arrived.load(), 1) << "the second Gemini request waits while the first streams";
  release_.open();
  ASSERT_NE(first.readThrough("data: [DONE]"), "");
  auto later = second.get();
  EXPECT_EQ(testing::checkResponsesStream(later.body).terminal, "response.completed");
  EXPECT_EQ(arrived.load(), 2);
}

TEST_F(StreamedAdaptation, ACodexTurnRoundTripsThroughChatCompletions) {
  const Json turn = Json::parse(R"({
    "model": "gemini-2.5-pro",
    "instructions": "You are Codex.",
    "input": [
      {"type": "message", "role": "developer", "content": [{"type": "input_text", "text": "<permissions>sandboxed</permissions>"}]},
      {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "list the files"}]},
      {"type": "reasoning", "summary": [{"type": "summary_text", "text": "Run ls."}], "encrypted_content": null},
      {"type": "function_call", "call_id": "call_1", "name": "shell", "arguments": "{\"command\":[\"ls\"]}"},
      {"type": "function_call_output", "call_id": "call_1", "output": "a.txt\nb.txt"}
    ],
    "tools": [{"type": "function", "name": "shell", "description": "Runs a command", "strict": false,
               "parameters": {"type": "object", "properties": {"command": {"type": "array"}}}}],
    "tool_choice": "auto",
    "parallel_tool_calls": true,
    "reasoning": {"effort": "medium", "summary": "auto"},
    "store": false,
    "stream": true,
    "include": ["reasoning.encrypted_content"],
    "prompt_cache_key": "conv-1"
  })");
  int answers = 0;
  startProxy([&](const testing::recordedRequest&, testing::responseWriter& out) {
    if (answers++ == 0) {
      out.respond(200, kEventStream,
                  chunk({{"reasoning_content", "Read a.txt next."}}) +
                      chunk({{"tool_calls", Json::parse(R"([{"index":0,"id":"call_2","type":"function",
                          "function":{"name":"shell","arguments":"{\"command\":[\"cat\",\"a.txt\"]}"}}])")}}) +
                      chunk(Json::object(), "tool_calls") + kDone);
    } else {
      out.respond(200, kEventStream, chunk({{"content", "a.txt is empty."}}) + chunk(Json::object(), "stop") + kDone);
    }
  });
  auto toolTurn = testing::checkResponsesStream(post(turn).body);
  EXPECT_THAT(toolTurn.problems, IsEmpty());
  ASSERT_EQ(toolTurn.response["output"].size(), 2u);
  EXPECT_EQ(toolTurn.response["output"][0]["type"], "reasoning");
  EXPECT_EQ(toolTurn.response["output"][1]["call_id"], "call_2");

  Json chat = Json::parse(upstream_->requests()[0].body);
  EXPECT_EQ(chat["messages"], Json::parse(R"([
    {"role": "system", "content": "You are Codex."},
    {"role": "developer", "content": [{"type": "text", "text": "<permissions>sandboxed</permissions>"}]},
    {"role": "user", "content": [{"type": "text", "text": "list the files"}]},
    {"role": "assistant", "tool_calls": [{"id": "call_1", "type": "function",
                                          "function": {"name": "shell", "arguments": "{\"command\":[\"ls\"]}"}}]},
    {"role": "tool", "tool_call_id": "call_1", "content": "a.txt\nb.txt"}
  ])"));
  EXPECT_EQ(chat["tool_choice"], "auto");
  EXPECT_EQ(chat["parallel_tool_calls"], true);
  EXPECT_EQ(chat["reasoning_effort"], "medium");
  EXPECT_EQ(chat["stream"], true);
  EXPECT_EQ(chat["stream_options"], (Json{{"include_usage", true}}));

  // The next turn carries the new call and its result back.
  Json next = turn;
  next["input"].push_back(toolTurn.response["output"][1]);
  next["input"].push_back({{"type", "function_call_output"}, {"call_id", "call_2"}, {"output", ""}});
  auto textTurn = testing::checkResponsesStream(post(next).body);
  EXPECT_THAT(textTurn.problems, IsEmpty());
  EXPECT_EQ(textTurn.response["output"][0]["content"][0]["text"], "a.txt is empty.");
  Json again = Json::parse(upstream_->requests()[1].body);
  EXPECT_EQ(again["messages"].back(), (Json{{"role", "tool"}, {"tool_call_id", "call_2"}, {"content", ""}}));
  EXPECT_EQ(again["messages"][5]["tool_calls"][0]["id"], "call_2");
}

}  // namespace
}  // namespace varevo
