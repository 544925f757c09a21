// The fast chunk read agrees with the full parser wherever it answers, and answers for the usual
// chunks.
#include "proxy/chat_chunk_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "proxy/chat_chunk_test_reference.h"

namespace varevo {
namespace {

void expectAgreement(std::string_view text) {
  auto fast = scanSimpleChatChunk(text);
  if (!fast) return;
  auto full = parseJson(text);
  ASSERT_TRUE(full && full->is_object()) << "taken by the fast read but not JSON: " << text;
  ASSERT_FALSE(full->contains("error") && !(*full)["error"].is_null()) << text;
  chatChunkReference expected = chatChunkFieldsOf(*full);
  EXPECT_EQ(fast->model, expected.model) << text;
  EXPECT_EQ(fast->content, expected.content) << text;
  EXPECT_EQ(fast->reasoningContent, expected.reasoningContent) << text;
  EXPECT_EQ(fast->reasoning, expected.reasoning) << text;
  EXPECT_EQ(fast->finishReason, expected.finishReason) << text;
}

const std::string kUsual =
    R"({"id":"c1","object":"chat.completion.chunk","created":1.5e9,"model":"gemini-2.5-pro","choices":[{"index":0,)"
    R"("delta":{"role":"assistant","content":"你好 world","reasoning":null},"finish_reason":null,"logprobs":[1,-2.5,true,false]}]})";

TEST(ScanSimpleChatChunk, ReadsTheUsualChunks) {
  const std::pair<std::string, simpleChatChunk> cases[] = {
      {kUsual, {"gemini-2.5-pro", "你好 world", "", "", ""}},
      {R"( {"choices":[{"delta":{"reasoning_content":"hm"},"finish_reason":"stop"}],"usage":null} )", {"", "", "hm", "", "stop"}},
      {R"({"choices":[{"delta":{"content":5,"reasoning":"r"}},{"delta":{"content":"second"}}]})", {"", "", "", "r", ""}},
      {R"({"choices":[],"model":"m"})", {"m", "", "", "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    auto fast = scanSimpleChatChunk(text);
    ASSERT_TRUE(fast) << text;
    EXPECT_EQ(fast->model, expected.model);
    EXPECT_EQ(fast->content, expected.content);
    EXPECT_EQ(fast->reasoningContent, expected.reasoningContent);
    EXPECT_EQ(fast->reasoning, expected.reasoning);
    EXPECT_EQ(fast->finishReason, expected.finishReason);
    expectAgreement(text);
  }
}

TEST(ScanSimpleChatChunk, LeavesEverythingElseToTheFullParser) {
  const std::string cases[] = {
      R"({"choices":[{"delta":{"content":"a\"b"}}]})",                              // an escape in a field
      R"({"choices":[{"delta":{"content":"\u00e9"}}]})",                            // \u escapes
      R"({"choices":[{"delta":{"tool_calls":[{"index":0}]}}]})",                    // tool calls
      R"({"choices":[],"usage":{"prompt_tokens":1}})",                              // usage
      R"({"error":{"message":"no"}})",                                              // an error
      R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",                   // a repeated member
      R"({"choices":[{"delta":{"content":"a"}}]} x)",                               // text after the value
      R"({"choices":[{"delta":{"content":"a"}}])",                                  // unclosed
      R"(["choices"])",                                                             // not an object
      "{\"choices\":[{\"delta\":{\"content\":\"\x01\"}}]}",                         // a control character
      "{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}",                         // not UTF-8
      R"({"n":01})", R"({"n":1.})", R"({"n":-})", R"({"n":nul})", R"({"n":tru})",  // bad numbers and words
      R"({"choices":{"delta":{}}})",                                                // choices not a list
      R"({"created":1e400,"choices":[]})", R"({"n":[3333e33333000]})",              // numbers past a double
      R"({"n":123456789012345678901234567890,"choices":[]})",
      std::string(40, '[') + std::string(40, ']'),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(scanSimpleChatChunk(text)) << text;
    expectAgreement(text);
  }
}

TEST(ScanSimpleChatChunk, AgreesWithTheFullParserOnEveryOneByteChange) {
  const std::string replacements = "\"\\{}[],:0-. nx\xe4\x01";
  for (size_t at = 0; at < kUsual.size(); ++at) {
    std::string removed = kUsual;
    removed.erase(at, 1);
    expectAgreement(removed);
    for (char c : replacements) {
      std::string changed = kUsual;
      changed[at] = c;
      expectAgreement(changed);
    }
  }
}

}  // namespace
}  // namespace varevo
