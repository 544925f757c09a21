#include "proxy/response_adaptation.h"

#include "common/log_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/text.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using ::testing::HasSubstr;

struct recordingLogger {
  std::vector<std::pair<std::string, std::string>> lines;
  Logger logger() {
    return [this](std::string_view event, std::string_view detail) { lines.emplace_back(event, detail); };
  }
};

platform::httpResponse answer(int status, std::string contentType, std::string body) {
  platform::httpResponse response;
  response.status = status;
  response.headers.set("Content-Type", contentType);
  response.headers.set("Content-Length", std::to_string(body.size()));
  response.headers.set("Content-Encoding", "identity");
  response.body = platform::stringBodyReader(std::move(body));
  return response;
}

proxyRequest requestFor(std::string model, std::string family) {
  proxyRequest request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  if (!model.empty()) request.headers.set("X-Halcyra-Model", model);
  if (!family.empty()) request.headers.set("X-Halcyra-Family", family);
  return request;
}

std::string readAll(platform::httpResponse& response) { return *platform::readUpTo(*response.body, SIZE_MAX); }

// The text and model that a synthetic stream carries, from its final event.
struct streamContent {
  std::string model;
  std::string text;
  Json output;
};

streamContent completedContent(std::string_view stream) {
  EXPECT_TRUE(stream.ends_with("data: [DONE]\n\n"));
  size_t at = stream.rfind("event: response.completed\ndata: ");
  if (at == std::string_view::npos) return {};
  std::string_view line = stream.substr(at + 32);
  Json response = Json::parse(line.substr(0, line.find('\n')))["response"];
  std::string text;
  for (const Json& item : response["output"]) {
    if (item["type"] == "message") text = item["content"][0]["text"];
  }
  return {response["model"], text, response["output"]};
}

void expectStreamHeaders(const platform::httpResponse& response) {
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(response.headers.get("Cache-Control"), "no-cache");
  EXPECT_FALSE(response.headers.has("Content-Length"));
  EXPECT_FALSE(response.headers.has("Content-Encoding"));
}

TEST(ChatResponseText, TakesTheFirstChoicesContent) {
  struct testCase {
    const char* body;
    std::string text;
  };
  const testCase cases[] = {
      {R"({"choices":[{"message":{"content":" plain "}},{"message":{"content":"second"}}]})", " plain "},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":" a "},{"text":"b"},{"text":"  "},7]}}]})",
       "a\nb"},
      {R"({"choices":[]})", ""},
      {R"({"choices":{"message":{"content":"x"}}})", ""},
      {R"({"choices":[{"message":{"content":{"text":"x"}}}]})", ""},
      {R"({"output":"x"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chatResponseText(Json::parse(c.body)), c.text) << c.body;
}

TEST(VideoResponseText, ShowsTheTaskIdAndStatus) {
  EXPECT_EQ(videoResponseText(Json::parse(R"({"id":"v1","status":"running"})")),
            "视频任务已提交。任务 ID：v1，状态：running。");
  EXPECT_EQ(videoResponseText(Json::parse(R"({"id":"","request_id":"r9"})")),
            "视频任务已提交。任务 ID：r9，状态：queued。");
  EXPECT_EQ(videoResponseText(Json::parse(R"({"status":"done"})")), "视频任务已提交。");
}

TEST(CompatibilityErrorMessage, ChoosesTheTextByStatusFamilyAndMarker) {
  struct testCase {
    const char* family;
    int status;
    std::string body;
    std::string text;
    compatibilityAttempts attempts = {};
  };
  const testCase cases[] = {
      {"", 503, R"({"error":"All available accounts exhausted"})",
       "m1 暂时没有可用的上游账号（HTTP 503）。这是 Sub2API 账号池已耗尽或全部处于限流/不可用状态，请检查账号状态、并发、额度和调度冷却时间。"},
      {"grok", 503, "No Available ACCOUNTS",
       "m1 暂时没有可用的上游账号（HTTP 503）。账号可能已达到额度、处于自动冷却或不支持当前模型；智能路由已尝试备用模型，请在 Sub2API 检查该分组的账号状态和模型映射。",
       {.fellBack = true}},
      {"", 503, "Service Temporarily Unavailable",
       "m1 暂时没有可用的上游账号（HTTP 503）。账号可能已达到额度、处于自动冷却或不支持当前模型；请在 Sub2API 检查该分组的账号状态和模型映射。"},
      {"gemini", 429, "RESOURCE_EXHAUSTED",
       "Gemini 请求未完成：当前 Sub2API 账号的并发槽仍被其他请求占用。Varevo 已启用 Gemini 请求排队；如果持续出现，请在 Sub2API 检查该账号的并发数、限流状态或更换可用账号。"},
      {"grok", 429, "resource_exhausted", "m1 请求失败（HTTP 429）：resource_exhausted"},
      {"grok", 502, "Concurrency Limit Exceeded For User",
       "Grok 请求未完成：当前 Sub2API 上游账号的并发已满。Varevo 已等待 3 秒并自动重试一次；如果仍然出现，请稍后再试或在 Sub2API 增加可用 Grok 账号。",
       {.retried = true}},
      {"grok", 502, "concurrency limit exceeded for user",
       "Grok 请求未完成：当前 Sub2API 上游账号的并发已满。请稍后再试或在 Sub2API 增加可用 Grok 账号。"},
      {"grok", 400, "rejected by xAI upstream",
       "Grok 请求被 xAI 上游拒绝（HTTP 400）。Varevo 已使用正确接口和请求格式；请在 Sub2API 检查模型 m1 所属的 xAI 渠道账号、额度、模型权限及渠道状态。"},
      {"Grok", 400, "xai upstream", "m1 请求失败（HTTP 400）：xai upstream"},
      {"gemini", 500, " \r\n ", "m1 请求失败（HTTP 500）：上游没有返回详细信息"},
      {"", 401, "bad\r\nkey", "m1 请求失败（HTTP 401）：bad  key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compatibilityErrorMessage(c.family, "m1", c.status, c.body, c.attempts), c.text)
        << c.status << " " << c.body;
  }
}

TEST(CompatibilityErrorMessage, SearchesMarkersOnlyInTheKeptPrefix) {
  std::string body = std::string(1300, 'x') + " all available accounts exhausted";
  EXPECT_THAT(compatibilityErrorMessage("", "m1", 503, body), HasSubstr("m1 请求失败（HTTP 503）：xxx"));
}

TEST(SafeLogBody, KeepsOneLineOfAtMost1200Bytes) {
  EXPECT_EQ(safeLogBody("  a\r\nb\nc  "), "a  b c");
  std::string cut = safeLogBody(std::string(5000, 'e'));
  EXPECT_EQ(cut, std::string(1200, 'e') + "…");
  // A character is never split: the cut ends before it.
  std::string chinese = safeLogBody(std::string(1199, 'x') + "中文");
  EXPECT_EQ(chinese, std::string(1199, 'x') + "…");
}

TEST(AdaptCompatibilityResponse, TurnsAChatAnswerIntoACompletedStream) {
  recordingLogger log;
  auto response = answer(200, "application/json",
                         R"({"model":"gemini-2.5-pro","choices":[{"message":{"content":[{"text":" a "},{"text":"b"}]}}]})");
  EXPECT_FALSE(adaptCompatibilityResponse(response, requestFor("gemini-2.5-pro", "gemini"), "chat", nullptr,
                                          log.logger()));
  expectStreamHeaders(response);
  auto content = completedContent(readAll(response));
  EXPECT_EQ(content.model, "gemini-2.5-pro");
  EXPECT_EQ(content.text, "a\nb");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, "protocol.response_converted");
  EXPECT_THAT(log.lines[0].second, ::testing::StartsWith("protocol=chat bytes="));
}

TEST(AdaptCompatibilityResponse, CarriesChatToolCallsAsFunctionCallItems) {
  auto response = answer(200, "application/json", R"({"model":"gemini-2.5-pro","choices":[{"message":{
      "content":null,
      "tool_calls":[{"id":"call_7","type":"function","function":{"name":"shell","arguments":"{\"cmd\":\"ls\"}"}},
                    {"id":"call_8","type":"function","function":{"name":"","arguments":"{}"}}]}}]})");
  ASSERT_FALSE(adaptCompatibilityResponse(response, requestFor("gemini-2.5-pro", "gemini"), "chat", nullptr, {}));
  auto content = completedContent(readAll(response));
  ASSERT_EQ(content.output.size(), 1u);
  EXPECT_EQ(content.output[0]["type"], "function_call");
  EXPECT_EQ(content.output[0]["call_id"], "call_7");
  EXPECT_EQ(content.output[0]["name"], "shell");
  EXPECT_EQ(content.output[0]["arguments"], R"({"cmd":"ls"})");
}

TEST(AdaptCompatibilityResponse, ChoosesTheTextForEachProtocol) {
  struct testCase {
    const char* protocol;
    const char* body;
    std::string text;
  };
  const testCase cases[] = {
      {"video", R"({"request_id":"r1"})", "视频任务已提交。任务 ID：r1，状态：queued。"},
      {"image", R"({"data":[]})", "图片已生成，并显示在当前对话中。"},
      {"gemini-image", R"({"candidates":[]})", "图片已生成，并显示在当前对话中。"},
      {"chat", R"({"choices":[{"message":{"content":"","images":[{"type":"image_url","image_url":{"url":"https://x.example/a"}}]}}]})",
       "图片已生成，并显示在当前对话中。"},
      {"chat", R"({"choices":[]})", "模型已返回响应，但没有可显示的文本。"},
  };
  for (const auto& c : cases) {
    auto response = answer(200, "application/json", c.body);
    ASSERT_FALSE(adaptCompatibilityResponse(response, requestFor("m", ""), c.protocol, nullptr, {}));
    auto content = completedContent(readAll(response));
    EXPECT_EQ(content.text, c.text) << c.protocol << " " << c.body;
    EXPECT_EQ(content.model, "halcyra-compatible");
  }
}

TEST(AdaptCompatibilityResponse, StoresTheGeneratedImage) {
  testing::temporaryFolder folder;
  auto store = std::make_shared<imageStore>(folder.path(), Logger{});
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, 'p');
  auto response = answer(200, "application/json",
                         R"({"created":1,"data":[{"b64_json":")" + base64Encode(png) + R"("}]})");
  ASSERT_FALSE(adaptCompatibilityResponse(response, requestFor("grok-imagine-1", "grok"), "image", store.get(), {}));
  EXPECT_EQ(completedContent(readAll(response)).text, "图片已生成，并显示在当前对话中。");
  auto images = store->listForConversation("");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].MimeType, "image/png");
}

TEST(AdaptCompatibilityResponse, PassesASuccessBodyThatIsNotJSONThrough) {
  auto response = answer(201, "image/webp", "RIFF....WEBP");
  response.headers.set("Content-Length", "999");
  ASSERT_FALSE(adaptCompatibilityResponse(response, requestFor("m", ""), "image", nullptr, {}));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.headers.get("Content-Type"), "image/webp");
  EXPECT_EQ(response.headers.get("Content-Length"), "12");
  EXPECT_EQ(readAll(response), "RIFF....WEBP");
}

TEST(AdaptCompatibilityResponse, ExplainsAnUpstreamErrorInACompletedStream) {
  recordingLogger log;
  auto response = answer(429, "application/json", R"({"error":{"message":"Resource_Exhausted: concurrency slot"}})");
  ASSERT_FALSE(adaptCompatibilityResponse(response, requestFor("gemini-2.5-pro", "gemini"), "native-error", nullptr,
                                          log.logger()));
  expectStreamHeaders(response);
  auto content = completedContent(readAll(response));
  EXPECT_EQ(content.model, "gemini-2.5-pro");
  EXPECT_THAT(content.text, ::testing::StartsWith("Gemini 请求未完成"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, "protocol.upstream_error");
  EXPECT_EQ(log.lines[0].second,
            R"(protocol=native-error status=429 body={"error":{"message":"Resource_Exhausted: concurrency slot"}})");
}

class failingBody : public platform::bodyReader {
 public:
  Result<size_t> read(char*, size_t) override { return fail("connection reset"); }
  void close() override { closed = true; }
  bool closed = false;
};

TEST(AdaptCompatibilityResponse, ReturnsAReadFailureAndClosesTheBody) {
  platform::httpResponse response;
  response.status = 200;
  auto body = std::make_unique<failingBody>();
  failingBody* watched = body.get();
  response.body = std::move(body);
  auto error = adaptCompatibilityResponse(response, requestFor("m", ""), "chat", nullptr, {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "connection reset");
  EXPECT_TRUE(watched->closed);
}

// Yields `size` bytes of "x" without holding them.
class generatedBody : public platform::bodyReader {
 public:
  explicit generatedBody(size_t size) : left_(size) {}
  Result<size_t> read(char* data, size_t size) override {
    size_t count = std::min(size, left_);
    std::fill_n(data, count, 'x');
    left_ -= count;
    return count;
  }
  void close() override {}

 private:
  size_t left_;
};

TEST(AdaptCompatibilityResponse, PassesASuccessBodyBeyond64MiBOnWhole) {
  const size_t size = kMaxAdaptedBodyBytes + 100;
  platform::httpResponse response;
  response.status = 200;
  response.headers.set("Content-Type", "application/octet-stream");
  response.body = std::make_unique<generatedBody>(size);
  ASSERT_FALSE(adaptCompatibilityResponse(response, requestFor("m", ""), "chat", nullptr, {}));
  EXPECT_EQ(response.status, 200);
  size_t total = 0;
  std::vector<char> buffer(1 << 20);
  while (true) {
    auto count = response.body->read(buffer.data(), buffer.size());
    ASSERT_TRUE(count);
    if (*count == 0) break;
    total += *count;
  }
  EXPECT_EQ(total, size);
}

}  // namespace
}  // namespace varevo
