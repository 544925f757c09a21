#include "proxy/synthetic_sse.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"

namespace varevo {
namespace {

using std::chrono::system_clock;

const system_clock::time_point kMoment{std::chrono::nanoseconds(1700000000123456700LL)};

struct event {
  std::string name;
  Json data;
};

// Splits a stream into its events; the final "[DONE]" line is checked separately.
std::vector<event> parseEvents(std::string_view stream) {
  std::vector<event> events;
  for (const std::string& block : splitString(stream.substr(0, stream.rfind("data: [DONE]")), '\n')) {
    if (block.starts_with("event: ")) events.push_back({block.substr(7), nullptr});
    if (block.starts_with("data: ")) events.back().data = Json::parse(block.substr(6));
  }
  return events;
}

TEST(SyntheticResponsesSSE, WritesTheEightEventsWithSortedMembersAndEscapedMarkup) {
  constexpr std::string_view kExpected =
      R"(event: response.created
data: {"response":{"created_at":1700000000,"id":"resp_halcyra_1700000000123456700","model":"gemini-2.5-pro","object":"response","output":[],"status":"in_progress","usage":{"input_tokens":0,"input_tokens_details":{"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":0}},"type":"response.created"}

event: response.output_item.added
data: {"item":{"content":[],"id":"msg_halcyra_1700000000123456700","role":"assistant","status":"in_progress","type":"message"},"output_index":0,"type":"response.output_item.added"}

event: response.content_part.added
data: {"content_index":0,"item_id":"msg_halcyra_1700000000123456700","output_index":0,"part":{"annotations":[],"text":"","type":"output_text"},"type":"response.content_part.added"}

event: response.output_text.delta
data: {"content_index":0,"delta":"a\u003cb\u003e\u0026c","item_id":"msg_halcyra_1700000000123456700","output_index":0,"type":"response.output_text.delta"}

event: response.output_text.done
data: {"content_index":0,"item_id":"msg_halcyra_1700000000123456700","output_index":0,"text":"a\u003cb\u003e\u0026c","type":"response.output_text.done"}

event: response.content_part.done
data: {"content_index":0,"item_id":"msg_halcyra_1700000000123456700","output_index":0,"part":{"annotations":[],"text":"a\u003cb\u003e\u0026c","type":"output_text"},"type":"response.content_part.done"}

event: response.output_item.done
data: {"item":{"content":[{"annotations":[],"text":"a\u003cb\u003e\u0026c","type":"output_text"}],"id":"msg_halcyra_1700000000123456700","role":"assistant","status":"completed","type":"message"},"output_index":0,"type":"response.output_item.done"}

event: response.completed
data: {"response":{"created_at":1700000000,"id":"resp_halcyra_1700000000123456700","model":"gemini-2.5-pro","object":"response","output":[{"content":[{"annotations":[],"text":"a\u003cb\u003e\u0026c","type":"output_text"}],"id":"msg_halcyra_1700000000123456700","role":"assistant","status":"completed","type":"message"}],"status":"completed","usage":{"input_tokens":0,"input_tokens_details":{"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":0}},"type":"response.completed"}

data: [DONE]

)";
  EXPECT_EQ(syntheticResponsesSSE("gemini-2.5-pro", "a<b>&c", {}, kMoment), kExpected);
}

TEST(SyntheticResponsesSSE, NamesAnUnknownModelAndTakesIdsAndTimeFromOneMoment) {
  auto before = system_clock::now();
  auto events = parseEvents(syntheticResponsesSSE("", "hi"));
  auto after = system_clock::now();
  const Json& response = events.back().data["response"];
  EXPECT_EQ(response["model"], "halcyra-compatible");
  std::string id = response["id"];
  ASSERT_TRUE(id.starts_with("resp_halcyra_"));
  int64_t nanos = std::stoll(id.substr(13));
  EXPECT_EQ(response["created_at"].get<int64_t>(), nanos / 1000000000);
  EXPECT_GE(nanos, std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
  EXPECT_LE(nanos, std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch()).count());
  EXPECT_EQ(response["output"][0]["id"], "msg_halcyra_" + id.substr(13));
}

TEST(SyntheticResponsesSSE, PutsFunctionCallsAfterTheTextAndOmitsAnEmptyMessage) {
  std::vector<syntheticToolCall> calls = {{"call_1", "shell", R"({"command":["ls"]})"}, {"call_2", "read", "{}"}};

  auto withText = parseEvents(syntheticResponsesSSE("gemini-2.5-pro", "Let me look.", calls, kMoment));
  const Json& output = withText.back().data["response"]["output"];
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0]["type"], "message");
  EXPECT_EQ(output[1], (Json{{"id", "fc_halcyra_1700000000123456700_0"},
                             {"type", "function_call"},
                             {"status", "completed"},
                             {"call_id", "call_1"},
                             {"name", "shell"},
                             {"arguments", R"({"command":["ls"]})"}}));
  EXPECT_EQ(output[2]["call_id"], "call_2");
  std::vector<std::string> names;
  for (const event& e : withText) names.push_back(e.name + "@" + std::to_string(e.data.value("output_index", -1)));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "response.created@-1", "response.output_item.added@0", "response.content_part.added@0",
                       "response.output_text.delta@0", "response.output_text.done@0",
                       "response.content_part.done@0", "response.output_item.done@0",
                       "response.output_item.added@1", "response.function_call_arguments.delta@1",
                       "response.function_call_arguments.done@1", "response.output_item.done@1",
                       "response.output_item.added@2", "response.function_call_arguments.delta@2",
                       "response.function_call_arguments.done@2", "response.output_item.done@2",
                       "response.completed@-1"}));
  EXPECT_EQ(withText[7].data["item"]["status"], "in_progress");
  EXPECT_EQ(withText[7].data["item"]["arguments"], "");
  EXPECT_EQ(withText[9].data["arguments"], R"({"command":["ls"]})");

  auto callsOnly = parseEvents(syntheticResponsesSSE("gemini-2.5-pro", "", calls, kMoment));
  const Json& onlyOutput = callsOnly.back().data["response"]["output"];
  ASSERT_EQ(onlyOutput.size(), 2u);
  EXPECT_EQ(onlyOutput[0]["type"], "function_call");
  EXPECT_EQ(callsOnly[1].data["output_index"], 0);
}

TEST(WriteSSEJSON, FramesOneEventOnOneLine) {
  std::string out;
  writeSSEJSON(out, "response.created", Json{{"b", "x\ny"}, {"a", 1}});
  EXPECT_EQ(out, "event: response.created\ndata: {\"a\":1,\"b\":\"x\\ny\"}\n\n");
}

}  // namespace
}  // namespace varevo
