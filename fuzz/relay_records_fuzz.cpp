// The relay's answers: the models list in every shape, and the account records decoded from any
// JSON value.
#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "relay/account_records.h"
#include "relay/model_discovery.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::asText(data, size);
  if (auto models = parseModelsJSON(text)) {
    FUZZ_CHECK(std::ranges::is_sorted(*models));
    FUZZ_CHECK(std::ranges::adjacent_find(*models) == models->end());
    for (const auto& model : *models) FUZZ_CHECK(!model.empty() && trimSpace(model) == model);
    if (!models->empty()) FUZZ_CHECK(!chooseDefaultModel(*models, "").empty());
  }
  auto value = parseJson(text);
  if (!value) return 0;
  (void)decodeLoginData(*value);
  (void)decodeSubscriptions(*value);
  (void)decodeKeyList(*value);
  (void)decodeProgressItems(*value);
  (void)decodeUsageWindow(*value);
  return 0;
}
