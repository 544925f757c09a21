#include "devtools/runtime_evaluate.h"

namespace varevo {

Json evaluateParams(std::string_view expression, std::optional<bool> awaitPromise) {
  Json params = {{"expression", std::string(expression)}, {"returnByValue", true}};
  if (awaitPromise) params["awaitPromise"] = *awaitPromise;
  return params;
}

Result<Json> evaluateOnce(std::string_view wsURL, const Json& params) {
  auto client = dialWebSocket(wsURL);
  if (!client) return std::unexpected(client.error());
  auto result = client->command("Runtime.evaluate", params);
  client->Close();
  return result;
}

std::optional<std::string> exceptionDetailsText(const Json& result) {
  auto details = result.find("exceptionDetails");
  if (details == result.end() || details->is_null()) return std::nullopt;
  return encodeJsonHtmlSafe(*details);
}

const Json& evaluatedValue(const Json& result) {
  static const Json kNull;
  auto inner = result.find("result");
  if (inner == result.end() || !inner->is_object()) return kNull;
  auto value = inner->find("value");
  return value == inner->end() ? kNull : *value;
}

}  // namespace varevo
