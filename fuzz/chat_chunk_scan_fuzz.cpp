// The fast chat chunk read: wherever it answers, the text is a JSON object without an error and
// the members it picks out are the ones the full parser reads.
#include "common/json.h"
#include "fuzz_support.h"
#include "proxy/chat_chunk_scan.h"

using namespace varevo;

namespace {

// The string at `path` ("0" steps into a list's first element), or "" where there is none.
std::string stringAt(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view step : path) {
    if (step == "0") {
      if (!at->is_array() || at->empty()) return "";
      at = &at->front();
      continue;
    }
    if (!at->is_object() || !at->contains(step)) return "";
    at = &(*at)[std::string(step)];
  }
  return at->is_string() ? at->get<std::string>() : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::asText(data, size);
  auto fast = scanSimpleChatChunk(text);
  if (!fast) return 0;
  auto full = parseJson(text);
  FUZZ_CHECK(full && full->is_object());
  FUZZ_CHECK(!full->contains("error") || (*full)["error"].is_null());
  FUZZ_CHECK(fast->model == stringAt(*full, {"model"}));
  FUZZ_CHECK(fast->content == stringAt(*full, {"choices", "0", "delta", "content"}));
  FUZZ_CHECK(fast->reasoningContent == stringAt(*full, {"choices", "0", "delta", "reasoning_content"}));
  FUZZ_CHECK(fast->reasoning == stringAt(*full, {"choices", "0", "delta", "reasoning"}));
  FUZZ_CHECK(fast->finishReason == stringAt(*full, {"choices", "0", "finish_reason"}));
  return 0;
}
