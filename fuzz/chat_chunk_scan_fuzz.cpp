// The fast chat chunk read: wherever it answers, the text is a JSON object without an error and
// the members it picks out are the ones the full parser reads.
#include "common/json.h"
#include "fuzz_support.h"
#include "proxy/chat_chunk_scan.h"
#include "proxy/chat_chunk_test_reference.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::asText(data, size);
  auto fast = scanSimpleChatChunk(text);
  if (!fast) return 0;
  auto full = parseJson(text);
  FUZZ_CHECK(full && full->is_object());
  FUZZ_CHECK(!full->contains("error") || (*full)["error"].is_null());
  chatChunkReference expected = chatChunkFieldsOf(*full);
  FUZZ_CHECK(fast->model == expected.model);
  FUZZ_CHECK(fast->content == expected.content);
  FUZZ_CHECK(fast->reasoningContent == expected.reasoningContent);
  FUZZ_CHECK(fast->reasoning == expected.reasoning);
  FUZZ_CHECK(fast->finishReason == expected.finishReason);
  return 0;
}
