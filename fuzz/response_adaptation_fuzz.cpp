// Response adaptation: an upstream answer of any status and body, for any adapted protocol,
// becomes an event stream for Codex; the body is read through a scripted upstream.
#include "common/json.h"
#include "fuzz_support.h"
#include "proxy/response_adaptation.h"

using namespace varevo;

namespace {

constexpr std::string_view kProtocols[] = {"chat", "image", "video", "gemini-image", "native-error"};
constexpr std::string_view kFamilies[] = {"gemini", "grok", "openai", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  std::string_view protocol = kProtocols[input.upTo(std::size(kProtocols) - 1)];
  std::string_view family = kFamilies[input.upTo(std::size(kFamilies) - 1)];
  int status = input.flag() ? 200 : static_cast<int>(100 + input.upTo(499));
  std::string pieces(input.text(8));
  std::string body(input.rest());

  proxyRequest request;
  request.method = "POST";
  request.headers.set("X-Halcyra-Model", "model-x");
  request.headers.set("X-Halcyra-Family", std::string(family));
  platform::httpResponse response;
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.body = std::make_unique<fuzzing::scriptedBody>(body, pieces);
  imageStore store("", nullptr);
  auto failure = adaptCompatibilityResponse(response, request, protocol, &store, nullptr);
  if (failure) {
    // The scripted body always reads whole: the one failure left is a success answer that says
    // it is JSON and does not parse.
    FUZZ_CHECK(status >= 200 && status <= 299 && !parseJson(body));
    return 0;
  }
  FUZZ_CHECK(response.body != nullptr);
  auto answer = platform::readUpTo(*response.body, 64 * 1024 * 1024);
  FUZZ_CHECK(answer.has_value());

  (void)compatibilityErrorMessage(family, "model-x", status, body);
  if (auto value = parseJson(body)) {
    (void)chatResponseText(*value);
    (void)chatResponseToolCalls(*value);
    (void)videoResponseText(*value);
  }
  return 0;
}
