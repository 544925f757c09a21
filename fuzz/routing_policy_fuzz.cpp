// The routing policy: the strict parser and validator on any document, and rule routing with
// every policy they accept.
#include "common/json.h"
#include "fuzz_support.h"
#include "routing/routing_policy.h"
#include "routing/rule_routing.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  std::string_view request = input.text(1024);
  auto policy = parseRoutingPolicy(input.rest());
  if (!policy) return 0;
  FUZZ_CHECK(!validateRoutingPolicy(*policy));
  auto body = parseJson(request);
  if (!body) return 0;
  auto routed = chooseSmartRouteWithPolicy(*body, *policy);
  FUZZ_CHECK(!routed.decision.Model.empty());
  for (size_t i = 1; i < routed.matches.size(); ++i) {
    FUZZ_CHECK(routed.matches[i - 1].Priority >= routed.matches[i].Priority);
  }
  return 0;
}
