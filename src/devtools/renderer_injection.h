// Injection of the renderer bridge script into every Codex renderer page, so that it also runs
// again on every later document load of those pages.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace varevo {

// What the relay flow hands to the pages: the script's inputs and the script itself.
struct relayInjection {
  std::vector<std::string> models;
  std::string defaultModel;
  std::string proxyToken;  // the proxy's per-start token for its /halcyra/ data routes
  std::string script;      // the renderer bridge script
};

// Called with the status text before each injection attempt.
using injectionProgress = std::function<void(std::string_view status)>;

struct injectionTiming {
  std::chrono::milliseconds deadline{28000};
  // After the first success, pages that appear within this time are injected by the same call.
  std::chrono::milliseconds settle{3000};
  std::chrono::milliseconds listRetry{300};
  std::chrono::milliseconds pass{250};
};

inline constexpr std::string_view kRelayInjectionStatus = "正在向官方 Codex 注入模型列表…";

// The relay expression: the inputs as globals, a line feed, then the script.
std::string rendererExpression(const relayInjection& injection);
// The official-account flow's expression: localization only, no models.
std::string localizationOnlyExpression(std::string_view script);

MaybeError injectIntoCodex(int port, const relayInjection& injection, const injectionProgress& progress,
                           injectionTiming timing = {});
MaybeError injectExpressionIntoCodex(int port, std::string_view expression, std::string_view statusText,
                                     const injectionProgress& progress, injectionTiming timing = {});

// Registers the expression for new documents and runs it in the current one.
MaybeError injectTarget(std::string_view wsURL, std::string_view expression);
// Runs the expression once in the current document.
MaybeError evaluateTarget(std::string_view wsURL, std::string_view expression);

}  // namespace varevo
