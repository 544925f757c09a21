// Runtime.evaluate over a DevTools connection: the command's parameters, one evaluation on a
// connection of its own, and the script exception a reply may carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "devtools/websocket_client.h"

namespace varevo {

// expression, optionally awaitPromise, and returnByValue true.
Json evaluateParams(std::string_view expression, std::optional<bool> awaitPromise = std::nullopt);

// Dials the target, evaluates, closes; gives the reply's result object.
Result<Json> evaluateOnce(std::string_view wsURL, const Json& params);

// The result's exceptionDetails as compact JSON, when present and not null.
std::optional<std::string> exceptionDetailsText(const Json& result);

// The result's result.value member, or null.
const Json& evaluatedValue(const Json& result);

}  // namespace varevo
