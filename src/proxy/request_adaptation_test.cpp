#include "proxy/request_adaptation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

struct recordingLogger {
  std::vector<std::pair<std::string, std::string>> lines;
  Logger logger() {
    return [this](std::string_view event, std::string_view detail) { lines.emplace_back(event, detail); };
  }
};

proxyRequest responsesRequest(std::string body, std::string path = "/v1/responses") {
  proxyRequest request;
  request.method = "POST";
  request.path = path;
  request.body = std::move(body);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Content-Length", std::to_string(request.body.size()));
  return request;
}

std::string header(const proxyRequest& request, std::string_view name) {
  return request.headers.get(name).value_or("<absent>");
}

TEST(AdaptResponsesRequest, LeavesOtherRequestsAndUnusableBodiesAlone) {
  struct testCase {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
  };
  const testCase cases[] = {
      {"GET", "GET", "/v1/responses", R"({"model":"gemini-2.5-pro"})"},
      {"other path", "POST", "/v1/models", R"({"model":"gemini-2.5-pro"})"},
      {"no body", "POST", "/v1/responses", ""},
      {"not JSON", "POST", "/v1/responses", R"({"model":"gemini-2.5-pro")"},
      {"not an object", "POST", "/v1/responses", R"(["gemini-2.5-pro"])"},
      {"nested too deep", "POST", "/v1/responses",
       R"({"model":"gemini-2.5-pro","input":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& c : cases) {
    proxyRequest request = responsesRequest(c.body, c.path);
    request.method = c.method;
    auto result = adaptResponsesRequestWithRouter(request, c.path, {}, nullptr, nullptr);
    EXPECT_EQ(result.path, c.path) << c.name;
    EXPECT_EQ(result.protocol, "") << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    EXPECT_FALSE(request.resendable) << c.name;
    EXPECT_FALSE(request.headers.has("X-Halcyra-Model")) << c.name;
  }
}

TEST(AdaptResponsesRequest, ForwardsABodyOver64MiBWholeAndUnadapted) {
  std::string body = R"({"model":"gemini-2.5-pro","input":")" + std::string(kMaxAdaptedRequestBytes, 'a') + "\"}";
  proxyRequest request = responsesRequest(body);
  auto result = adaptResponsesRequestWithRouter(request, "/v1/responses", {}, nullptr, nullptr);
  EXPECT_EQ(result.protocol, "");
  EXPECT_EQ(request.body.size(), body.size());
  EXPECT_FALSE(request.headers.has("X-Halcyra-Model"));
}

TEST(AdaptResponsesRequest, ForwardsAnOrdinaryModelWithTheBytesAsReceived) {
  const std::string body = R"({ "model" : " gpt-5.6-ruvo ", "input":"hi", "n": 1.50 })";
  proxyRequest request = responsesRequest(body);
  auto result = adaptResponsesRequestWithRouter(request, "/v1/responses", {}, nullptr, nullptr);
  EXPECT_EQ(result.path, "/v1/responses");
  EXPECT_EQ(result.protocol, "");
  EXPECT_EQ(request.body, body);
  EXPECT_FALSE(request.resendable);
  EXPECT_EQ(header(request, "X-Halcyra-Model"), "gpt-5.6-ruvo");
  EXPECT_EQ(header(request, "X-Halcyra-Family"), "<absent>");
  EXPECT_EQ(header(request, "Content-Length"), std::to_string(body.size()));
}

TEST(AdaptResponsesRequest, SmartRoutesAndRewritesTheReasoning) {
  recordingLogger log;
  proxyRequest request = responsesRequest(
      R"({"model":"halcyra-auto","input":"Extract the table as JSON <b>","reasoning":{"effort":"low","summary":"auto"},"stream":true})");
  auto result = adaptResponsesRequestWithRouter(request, "/v1/responses", log.logger(), nullptr, nullptr);
  EXPECT_EQ(result.protocol, "");
  EXPECT_EQ(result.path, "/v1/responses");
  EXPECT_EQ(request.body,
            R"({"input":"Extract the table as JSON \u003cb\u003e","model":"gpt-5.6-kemo","reasoning":{"effort":"medium"},"stream":true})");
  EXPECT_TRUE(request.resendable);
  EXPECT_EQ(header(request, "Content-Length"), "<absent>");
  EXPECT_EQ(header(request, "X-Halcyra-Smart-Route"), "1");
  EXPECT_EQ(header(request, "X-Halcyra-Reasoning-Effort"), "medium");
  EXPECT_EQ(header(request, "X-Halcyra-Model"), "gpt-5.6-kemo");
  EXPECT_THAT(log.lines, ElementsAre(Pair("router.selected", "model=gpt-5.6-kemo effort=medium "
                                                             "reason=structured_batch text_chars=29 files=0")));
}

TEST(AdaptResponsesRequest, KeepsAConversationOnItsRouteWhenTheInputHasNoUserText) {
  smartRouteMemory memory;
  proxyRequest first = responsesRequest(R"({"model":"halcyra-auto","prompt_cache_key":"c1","input":"批量提取字段"})");
  adaptResponsesRequestWithRouter(first, "/v1/responses", {}, &memory, nullptr);
  ASSERT_EQ(header(first, "X-Halcyra-Model"), "gpt-5.6-kemo");

  proxyRequest followUp = responsesRequest(
      R"({"model":"halcyra-auto","prompt_cache_key":"c1","input":[{"type":"function_call_output","call_id":"x","output":"ok"}]})");
  adaptResponsesRequestWithRouter(followUp, "/v1/responses", {}, &memory, nullptr);
  EXPECT_EQ(header(followUp, "X-Halcyra-Model"), "gpt-5.6-kemo");
  EXPECT_EQ(header(followUp, "X-Halcyra-Reasoning-Effort"), "medium");
}

TEST(AdaptResponsesRequest, SendsASmartRoutedGrokTextModelNatively) {
  recordingLogger log;
  proxyRequest request = responsesRequest(R"({"model":"halcyra-auto","input":"hello"})");
  auto result = adaptResponsesRequestWithRouter(request, "/v1/responses", log.logger(), nullptr, nullptr);
  EXPECT_EQ(result.protocol, "");
  EXPECT_EQ(request.body, R"({"input":"hello","model":"grok-4.6","reasoning":{"effort":"low"}})");
  EXPECT_TRUE(request.resendable);
  EXPECT_EQ(header(request, "X-Halcyra-Family"), "grok");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_THAT(log.lines[1], Pair("protocol.native", "model=grok-4.6 responses=/v1/responses protocol=responses"));
}

TEST(AdaptResponsesRequest, RewritesEachFamilyForItsProtocol) {
  struct testCase {
    std::string model;
    std::string path;
    std::string protocol;
    std::string family;
    std::string body;  // "" when the body stays as sent
  };
  const testCase cases[] = {
      {"grok-imagine-video-1", "/v1/videos/generations", "video", "grok",
       R"({"duration":6,"model":"grok-imagine-video-1","prompt":"a cat","resolution":"720p"})"},
      {"Grok-Imagine-1", "/v1/images/generations", "image", "grok",
       R"({"model":"Grok-Imagine-1","prompt":"a cat"})"},
      {"grok-4", "/v1/responses", "", "grok", ""},
      {"models/gemini-2.5-flash-image", "/v1beta/models/gemini-2.5-flash-image:generateContent", "gemini-image",
       "gemini",
       R"({"contents":[{"parts":[{"text":"a cat"}],"role":"user"}],"generationConfig":{"responseModalities":["TEXT","IMAGE"]}})"},
      {"gemini imagen/3?x", "/v1beta/models/gemini%20imagen%2F3%3Fx:generateContent", "gemini-image", "gemini", "-"},
      {"gemini-2.5-pro", "/v1/chat/completions", "chat", "gemini",
       R"({"messages":[{"content":[{"text":" a cat ","type":"text"}],"role":"user"},{"content":"on a mat","role":"user"}],"model":"gemini-2.5-pro","stream":true,"stream_options":{"include_usage":true}})"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"model":")" + c.model +
                             R"(","input":[{"role":"user","content":[{"type":"input_text","text":" a cat "}]},)"
                             R"({"role":"user","content":"on a mat"}]})";
    recordingLogger log;
    proxyRequest request = responsesRequest(body);
    auto result = adaptResponsesRequestWithRouter(request, "/v1/responses", log.logger(), nullptr, nullptr);
    EXPECT_EQ(result.path, c.path) << c.model;
    EXPECT_EQ(result.protocol, c.protocol) << c.model;
    EXPECT_EQ(header(request, "X-Halcyra-Model"), c.model);
    EXPECT_EQ(header(request, "X-Halcyra-Family"), c.family);
    if (c.body.empty()) {
      EXPECT_EQ(request.body, body);
      EXPECT_FALSE(request.resendable);
    } else {
      if (c.body != "-") {
        EXPECT_EQ(request.body, c.body) << c.model;
      }
      EXPECT_TRUE(request.resendable);
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].first, "protocol.adapted");
      EXPECT_EQ(log.lines[0].second, "model=" + c.model + " responses=" + c.path + " protocol=" + c.protocol);
    }
  }
}

TEST(AdaptResponsesRequest, KeepsThePathPrefixBeforeResponses) {
  proxyRequest request = responsesRequest(R"({"model":"gemini-2.5-pro","input":"x"})", "/api/v1/responses");
  EXPECT_EQ(adaptResponsesRequestWithRouter(request, "/api/v1/responses", {}, nullptr, nullptr).path,
            "/api/v1/chat/completions");
}

TEST(ResponsesToChatRequest, CarriesMessagesToolCallsAndSettings) {
  Json body = Json::parse(R"({
    "model": "gemini-2.5-pro",
    "instructions": "  Be brief.  ",
    "temperature": null,
    "top_p": 0.9,
    "max_output_tokens": 512,
    "reasoning": {"effort": "high", "summary": "auto"},
    "tool_choice": "auto",
    "parallel_tool_calls": true,
    "store": false,
    "input": [
      {"type": "message", "role": " developer ", "content": [{"type": "input_text", "text": "rules"}]},
      {"role": "", "content": [{"type": "input_image", "image_url": null, "url": "https://x.example/a.png"},
                               {"type": "image_url", "image_url": {"url": "data:image/png;base64,AA"}},
                               {"type": "input_file", "file_id": "f"}]},
      {"type": "message", "role": "user", "content": [{"type": "input_file", "file_id": "f"}]},
      {"type": "function_call", "call_id": "call_1", "name": "shell", "arguments": "{\"cmd\":\"ls\"}"},
      {"type": "function_call_output", "call_id": "call_1", "output": "a.txt"},
      {"type": "function_call_output", "call_id": 5, "output": {"x": 1}},
      "stray"
    ],
    "tools": [
      {"type": "function", "name": "shell", "description": "Runs a command", "parameters": {"type": "object"}},
      {"type": "function", "name": "bare"},
      {"type": "function", "description": "nameless"},
      {"type": "web_search"},
      {"type": "custom", "name": "apply_patch"}
    ]
  })");
  Json expected = Json::parse(R"({
    "model": "gemini-2.5-pro",
    "stream": true,
    "stream_options": {"include_usage": true},
    "temperature": null,
    "top_p": 0.9,
    "max_completion_tokens": 512,
    "reasoning_effort": "high",
    "tool_choice": "auto",
    "parallel_tool_calls": true,
    "messages": [
      {"role": "system", "content": "Be brief."},
      {"role": "developer", "content": [{"type": "text", "text": "rules"}]},
      {"role": "user", "content": [{"type": "image_url", "image_url": {"url": "https://x.example/a.png"}},
                                   {"type": "image_url", "image_url": {"url": {"url": "data:image/png;base64,AA"}}}]},
      {"role": "assistant", "tool_calls": [{"id": "call_1", "type": "function",
                                            "function": {"name": "shell", "arguments": "{\"cmd\":\"ls\"}"}}]},
      {"role": "tool", "tool_call_id": "call_1", "content": "a.txt"},
      {"role": "tool", "tool_call_id": "", "content": ""}
    ],
    "tools": [
      {"type": "function", "function": {"name": "shell", "description": "Runs a command", "parameters": {"type": "object"}}},
      {"type": "function", "function": {"name": "bare", "description": null, "parameters": null}}
    ]
  })");
  EXPECT_EQ(responsesToChatRequest(body), expected);
}

TEST(ResponsesToChatRequest, FallsBackOnThePromptWhenNoMessageRemains) {
  Json body = Json::parse(R"({"model":"g","input":[{"type":"message","role":"user","text":" look ",
      "content":[{"type":"input_file","text":"inside"}]}],"tools":[{"type":"web_search"}]})");
  EXPECT_EQ(responsesToChatRequest(body),
            Json::parse(R"({"model":"g","stream":true,"stream_options":{"include_usage":true},
                                      "messages":[{"role":"user","content":"look\ninside"}]})"));
  EXPECT_EQ(responsesToChatRequest(Json::parse(R"({"input":" raw "})"))["messages"],
            Json::parse(R"([{"role":"user","content":" raw "}])"));
}

TEST(ResponsesToChatRequest, CarriesToolSettingsOnlyBesideToolsAndInTheChatForm) {
  const Json shell = Json::parse(R"([{"type":"function","name":"shell"}])");
  struct testCase {
    Json settings;
    Json expected;  // the chat body's tool_choice and parallel_tool_calls, null when absent
  };
  const testCase cases[] = {
      {{{"tool_choice", "required"}, {"parallel_tool_calls", false}, {"tools", shell}},
       {{"tool_choice", "required"}, {"parallel_tool_calls", false}}},
      {{{"tool_choice", {{"type", "function"}, {"name", "shell"}}}, {"tools", shell}},
       {{"tool_choice", {{"type", "function"}, {"function", {{"name", "shell"}}}}}, {"parallel_tool_calls", nullptr}}},
      {{{"tool_choice", {{"type", "web_search"}}}, {"tools", shell}},
       {{"tool_choice", nullptr}, {"parallel_tool_calls", nullptr}}},
      {{{"tool_choice", "auto"}, {"parallel_tool_calls", true}},
       {{"tool_choice", nullptr}, {"parallel_tool_calls", nullptr}}},
  };
  for (const auto& c : cases) {
    Json body = c.settings;
    body["input"] = "hi";
    Json chat = responsesToChatRequest(body);
    for (const char* name : {"tool_choice", "parallel_tool_calls"}) {
      EXPECT_EQ(chat.value(name, Json()), c.expected[name]) << c.settings.dump();
    }
  }
  Json plain = responsesToChatRequest(Json::parse(R"({"input":"hi","reasoning":{"summary":"auto"}})"));
  for (const char* name : {"reasoning_effort", "temperature", "top_p", "max_completion_tokens", "max_tokens"}) {
    EXPECT_FALSE(plain.contains(name)) << name;
  }
}

TEST(ChatContent, KeepsStringsAndSupportedParts) {
  EXPECT_EQ(chatContent(" text "), Json(" text "));
  EXPECT_EQ(chatContent(Json::parse(R"([{"type":"output_text","text":5},{"type":"input_image","url":null}])")),
            Json::parse(R"([{"type":"text","text":""},{"type":"image_url","image_url":{"url":null}}])"));
  EXPECT_EQ(chatContent(Json::parse(R"([{"type":"refusal","text":"no"},"text"])")), std::nullopt);
  EXPECT_EQ(chatContent(Json::parse(R"({"type":"text","text":"x"})")), std::nullopt);
  EXPECT_EQ(chatContent(Json()), std::nullopt);
}

TEST(ResponsesPrompt, WalksTextsDepthFirst) {
  EXPECT_EQ(responsesPrompt(" as is "), " as is ");
  EXPECT_EQ(responsesPrompt(Json::parse(R"([
      {"text":" one ","content":[{"text":"two"},"ignored"],"input":{"text":"three"}},
      ["nested",{"text":"four"}],
      {"text":"   "}, 7, null])")),
            "one\ntwo\nthree\nfour");
  EXPECT_EQ(responsesPrompt(Json()), "");
}

TEST(ResponsesPrompt, StopsAtADepthBoundOnAHugeNesting) {
  Json deep = Json::array();
  Json* at = &deep;
  for (int i = 0; i < 100000; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  at->push_back(Json{{"text", "bottom"}});
  Json input = Json::array();
  input.push_back(Json{{"text", "top"}});
  input.push_back(std::move(deep));
  EXPECT_EQ(responsesPrompt(input), "top");
}

TEST(IsGeminiImageModelName, NeedsImagenOrGeminiWithImage) {
  EXPECT_TRUE(isGeminiImageModelName("imagen-4.0"));
  EXPECT_TRUE(isGeminiImageModelName("gemini-2.5-flash-image-preview"));
  EXPECT_FALSE(isGeminiImageModelName("gemini-2.5-pro"));
  EXPECT_FALSE(isGeminiImageModelName("grok-image"));
}

}  // namespace
}  // namespace varevo
