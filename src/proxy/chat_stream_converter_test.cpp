// The chunk converter against the chat-completions stream format and the Responses event format
// as a strict client reads it.
#include "proxy/chat_stream_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy/responses_stream_check.h"

namespace varevo {
namespace {

using ::testing::HasSubstr;

const std::chrono::system_clock::time_point kMoment{std::chrono::nanoseconds(1700000000123456700LL)};

std::string chunk(const Json& delta, const Json& finishReason = nullptr) {
  Json body = {{"id", "chatcmpl-1"},
               {"object", "chat.completion.chunk"},
               {"model", "gemini-2.5-pro"},
               {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}}})}};
  return "data: " + body.dump() + "\n\n";
}

std::string textChunk(std::string_view text) { return chunk({{"content", text}}); }
std::string stopChunk(std::string_view reason = "stop") { return chunk(Json::object(), reason); }
std::string toolChunk(int index, const Json& call) {
  Json piece = call;
  piece["index"] = index;
  return chunk({{"tool_calls", Json::array({piece})}});
}
const std::string kDone = "data: [DONE]\n\n";

enum class ending { normal, readFailure };

struct converted {
  std::string stream;
  testing::checkedStream checked;
  std::string failure;
};

converted convert(const std::vector<std::string>& pieces, ending end = ending::normal) {
  chatStreamConverter converter("gemini-2.5-pro", kMoment);
  converted out;
  for (const std::string& piece : pieces) converter.feed(piece, out.stream);
  if (end == ending::normal) {
    converter.finish(out.stream);
  } else {
    converter.fail("connection reset by peer", out.stream);
  }
  EXPECT_TRUE(converter.ended());
  out.failure = converter.failure();
  out.checked = testing::checkResponsesStream(out.stream);
  EXPECT_THAT(out.checked.problems, ::testing::IsEmpty()) << out.stream;
  EXPECT_TRUE(out.checked.done) << out.stream;
  return out;
}

std::string messageText(const Json& response) {
  for (const Json& item : response["output"]) {
    if (item["type"] == "message") return item["content"][0]["text"];
  }
  return "<no message>";
}

TEST(ChatStreamConverter, ConvertsEachKindOfAnswer) {
  const std::string usageChunk =
      R"(data: {"choices":[],"usage":{"prompt_tokens":120,"completion_tokens":30,"total_tokens":150,)"
      R"("prompt_tokens_details":{"cached_tokens":100},"completion_tokens_details":{"reasoning_tokens":12}}})"
      "\n\n";
  struct testCase {
    std::string name;
    std::vector<std::string> pieces;
    std::string terminal;
    std::vector<std::string> itemTypes;  // of the final output, in order
    std::string text;                    // the message's text, when there is one
  };
  const testCase cases[] = {
      {"text in many pieces", {chunk({{"role", "assistant"}}), textChunk("Hel"), textChunk("lo, "), textChunk("<世界>"), stopChunk(), kDone},
       "response.completed", {"message"}, "Hello, <世界>"},
      {"empty and null deltas", {chunk({{"content", ""}}), chunk({{"content", nullptr}}), chunk(Json::object()), textChunk("ok"), stopChunk(), kDone},
       "response.completed", {"message"}, "ok"},
      {"reasoning then text", {chunk({{"reasoning_content", "Let me "}}), chunk({{"reasoning", "think."}}), textChunk("Done."), stopChunk(), kDone},
       "response.completed", {"reasoning", "message"}, "Done."},
      {"text then a call", {textChunk("Looking."), toolChunk(0, {{"id", "call_1"}, {"function", {{"name", "shell"}, {"arguments", "{}"}}}}), stopChunk("tool_calls"), kDone},
       "response.completed", {"message", "function_call"}, "Looking."},
      {"no content at all", {stopChunk(), kDone}, "response.completed", {"message"}, "模型已返回响应，但没有可显示的文本。"},
      {"finish reason length", {textChunk("Part"), stopChunk("length"), kDone}, "response.incomplete", {"message"}, "Part"},
      {"finish reason content_filter", {textChunk("Par"), stopChunk("content_filter"), kDone}, "response.incomplete", {"message"}, "Par"},
      {"finish reason function_call", {textChunk("x"), stopChunk("function_call"), kDone}, "response.completed", {"message"}, "x"},
      {"[DONE] missing after a finish reason", {textChunk("Hi"), stopChunk()}, "response.completed", {"message"}, "Hi"},
      {"[DONE] missing and no finish reason", {textChunk("Hi")}, "response.failed", {}, ""},
      {"error chunk", {textChunk("Hi"), "data: {\"error\":{\"message\":\"quota exceeded\",\"code\":429}}\n\n"}, "response.failed", {}, ""},
      {"malformed chunk", {textChunk("Hi"), "data: {\"choices\":[\n\n"}, "response.failed", {}, ""},
      {"usage in the last chunk", {textChunk("Hi"), stopChunk(), usageChunk, kDone}, "response.completed", {"message"}, "Hi"},
      {"CR LF lines, no space after data:, comments", {": keep-alive\r\n\r\ndata:" + textChunk("Hi").substr(6, textChunk("Hi").size() - 8) + "\r\n\r\n", stopChunk(), "data: [DONE]"},
       "response.completed", {"message"}, "Hi"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    converted out = convert(c.pieces);
    EXPECT_EQ(out.checked.terminal, c.terminal);
    if (c.terminal == "response.failed") {
      EXPECT_FALSE(out.failure.empty());
      EXPECT_THAT(std::string(out.checked.response["error"]["message"]), HasSubstr("gemini-2.5-pro"));
      continue;
    }
    EXPECT_EQ(out.failure, "");
    std::vector<std::string> types;
    for (const Json& item : out.checked.response["output"]) types.push_back(item["type"]);
    EXPECT_EQ(types, c.itemTypes);
    if (!c.text.empty()) {
      EXPECT_EQ(messageText(out.checked.response), c.text);
    }
  }
}

TEST(ChatStreamConverter, StreamsOneDeltaPerUpstreamPieceInTheOrderCodexReads) {
  converted out = convert({textChunk("a"), textChunk("b"), stopChunk(), kDone});
  EXPECT_EQ(out.checked.events,
            (std::vector<std::string>{"response.created", "response.output_item.added", "response.content_part.added",
                                      "response.output_text.delta", "response.output_text.delta",
                                      "response.output_text.done", "response.content_part.done",
                                      "response.output_item.done", "response.completed"}));
  EXPECT_EQ(out.checked.response["id"], "resp_halcyra_1700000000123456700");
  EXPECT_EQ(out.checked.response["created_at"], 1700000000);
  EXPECT_EQ(out.checked.response["model"], "gemini-2.5-pro");
  EXPECT_THAT(out.stream, HasSubstr(R"("output":[],"status":"in_progress")"));

  converted reasoning = convert({chunk({{"reasoning_content", "hm"}}), textChunk("ok"), stopChunk(), kDone});
  EXPECT_EQ(reasoning.checked.events[1], "response.output_item.added");
  EXPECT_EQ(reasoning.checked.events[2], "response.reasoning_summary_part.added");
  EXPECT_EQ(reasoning.checked.events[3], "response.reasoning_summary_text.delta");
  EXPECT_EQ(reasoning.checked.response["output"][0]["summary"][0]["text"], "hm");
}

TEST(ChatStreamConverter, AssemblesParallelToolCallsByTheirIndex) {
  converted out = convert({
      toolChunk(0, {{"id", "call_a"}, {"type", "function"}, {"function", {{"name", "shell"}, {"arguments", ""}}}}),
      toolChunk(1, {{"id", "call_b"}, {"type", "function"}, {"function", {{"name", "read_file"}, {"arguments", "{\"pa"}}}}),
      toolChunk(0, {{"function", {{"arguments", "{\"command\":"}}}}),
      toolChunk(1, {{"function", {{"arguments", "th\":\"a.txt\"}"}}}}),
      toolChunk(0, {{"function", {{"arguments", "[\"ls\"]}"}}}}),
      stopChunk("tool_calls"),
      kDone,
  });
  const Json& output = out.checked.response["output"];
  ASSERT_EQ(output.size(), 2u);
  EXPECT_EQ(output[0], (Json{{"id", "fc_halcyra_1700000000123456700_0"}, {"type", "function_call"},
                             {"status", "completed"}, {"call_id", "call_a"}, {"name", "shell"},
                             {"arguments", "{\"command\":[\"ls\"]}"}}));
  EXPECT_EQ(output[1]["call_id"], "call_b");
  EXPECT_EQ(output[1]["name"], "read_file");
  EXPECT_EQ(output[1]["arguments"], "{\"path\":\"a.txt\"}");

  // Without indexes (as some upstreams send them), a new id starts the next call.
  std::string unindexed = chunk({{"tool_calls", Json::parse(R"([{"id":"c1","function":{"name":"a","arguments":"{}"}},
                                                                {"id":"c2","function":{"name":"b","arguments":"{\"x\""}}])")}});
  std::string rest = chunk({{"tool_calls", Json::parse(R"([{"function":{"arguments":":1}"}}])")}});
  converted twoCalls = convert({unindexed, rest, stopChunk("tool_calls"), kDone});
  ASSERT_EQ(twoCalls.checked.response["output"].size(), 2u);
  EXPECT_EQ(twoCalls.checked.response["output"][1]["arguments"], "{\"x\":1}");
}

TEST(ChatStreamConverter, CarriesTheUpstreamsTokenCountsOrZeros) {
  const std::string usageChunk =
      R"(data: {"choices":[],"usage":{"prompt_tokens":120,"completion_tokens":30,"total_tokens":150,)"
      R"("prompt_tokens_details":{"cached_tokens":100},"completion_tokens_details":{"reasoning_tokens":12}}})"
      "\n\n";
  EXPECT_EQ(convert({textChunk("Hi"), stopChunk(), usageChunk, kDone}).checked.response["usage"],
            Json::parse(R"({"input_tokens":120,"input_tokens_details":{"cached_tokens":100},"output_tokens":30,
                            "output_tokens_details":{"reasoning_tokens":12},"total_tokens":150})"));
  EXPECT_EQ(convert({textChunk("Hi"), stopChunk(), kDone}).checked.response["usage"],
            Json::parse(R"({"input_tokens":0,"input_tokens_details":{"cached_tokens":0},"output_tokens":0,
                            "output_tokens_details":{"reasoning_tokens":0},"total_tokens":0})"));
  converted length = convert({textChunk("Hi"), stopChunk("length"), kDone});
  EXPECT_EQ(length.checked.response["status"], "incomplete");
  EXPECT_EQ(length.checked.response["incomplete_details"], (Json{{"reason", "max_output_tokens"}}));
}

TEST(ChatStreamConverter, ExplainsAFailureInChineseAndNeverCompletes) {
  converted error = convert({textChunk("Hi"), "data: {\"error\":{\"message\":\"quota exceeded\"}}\n\n", kDone});
  EXPECT_EQ(error.checked.terminal, "response.failed");
  EXPECT_EQ(error.checked.response["error"]["message"], "gemini-2.5-pro 在回答过程中报告错误：quota exceeded");
  EXPECT_EQ(error.failure, "error chunk: quota exceeded");

  converted cut = convert({textChunk("Hi")}, ending::readFailure);
  EXPECT_EQ(cut.checked.response["error"]["message"],
            "gemini-2.5-pro 的回答在传输中途中断，内容不完整，请重试。原因：connection reset by peer");
  EXPECT_EQ(cut.checked.response["status"], "failed");
}

TEST(ChatStreamConverter, AStreamCutAfterAnyByteFailsCleanly) {
  std::string whole = chunk({{"reasoning_content", "hm"}}) + textChunk("Hel") + textChunk("lo") +
                      toolChunk(0, {{"id", "call_a"}, {"function", {{"name", "shell"}, {"arguments", "{}"}}}}) +
                      stopChunk("tool_calls") + kDone;
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    converted out = convert({whole.substr(0, n)}, ending::readFailure);
    EXPECT_EQ(out.checked.terminal, "response.failed");
  }
  converted completeAtOnce = convert({whole});
  EXPECT_EQ(completeAtOnce.checked.terminal, "response.completed");
  std::vector<std::string> bytes;
  for (char c : whole) bytes.emplace_back(1, c);
  EXPECT_EQ(convert(bytes).stream, completeAtOnce.stream) << "byte by byte gives the same stream";
}

TEST(ChatStreamConverter, IgnoresInputAfterTheEnd) {
  chatStreamConverter converter("m", kMoment);
  std::string out;
  converter.feed(textChunk("a") + kDone, out);
  ASSERT_TRUE(converter.ended());
  std::string before = out;
  converter.feed(textChunk("b"), out);
  converter.fail("late", out);
  converter.finish(out);
  EXPECT_EQ(out, before);
  EXPECT_EQ(converter.failure(), "");
}

}  // namespace
}  // namespace varevo
