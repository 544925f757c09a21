// Request adaptation: a Responses request with any body, for any model family, is adapted or
// passed on as it came; an adapted body is JSON again and re-sendable.
#include "common/json.h"
#include "fuzz_support.h"
#include "proxy/request_adaptation.h"
#include "routing/route_memory.h"

using namespace varevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  std::string path = input.flag() ? "/v1/responses" : "/v1/" + std::string(input.text(32));
  proxyRequest request;
  request.method = input.flag() ? "POST" : "GET";
  request.scheme = "https";
  request.host = "upstream.example";
  request.path = path;
  request.body = std::string(input.rest());
  std::string original = request.body;
  smartRouteMemory memory;
  auto adapted = adaptResponsesRequestWithRouter(request, path, nullptr, &memory, nullptr);
  if (request.body != original) {
    FUZZ_CHECK(request.resendable);
    FUZZ_CHECK(parseJson(request.body).has_value());
  }
  if (adapted.protocol.empty()) return 0;
  FUZZ_CHECK(request.method == "POST");
  return 0;
}
