// Injection of the renderer bridge script into Codex's renderer pages: the two expressions the
// launch flows bring in, and the wait until the bridge's page sessions have put one of them into
// every page, so that it runs again at the start of every later document of those pages.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "devtools/page_session.h"

namespace varevo {

class rendererBridge;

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
  std::chrono::milliseconds pass{250};
};

inline constexpr std::string_view kRelayInjectionStatus = "正在向官方 Codex 注入模型列表…";

// The relay expression: the inputs as globals, a line feed, then the script.
std::string rendererExpression(const relayInjection& injection);
// The official-account flow's expression: localization only, no models.
std::string localizationOnlyExpression(std::string_view script);

// The relay bridge: its expression, the check that it runs in a document and the upkeep's health
// check. Fails with "没有可注入的模型" for an empty model list.
Result<bridgeScript> relayBridgeScript(const relayInjection& injection);
// The localization-only bridge of the official-account flow.
bridgeScript localizationBridgeScript(std::string_view script);

// Waits until the bridge's sessions have put its expression into Codex's pages: succeeds once a
// page has it and `settle` has passed since (so that a second window is waited for), or at the
// deadline when any page has it. Pages that had it before the call (those of a Codex that was
// restarted since) do not count. `progress` is called on this thread.
MaybeError injectExpressionIntoCodex(const rendererBridge& bridge, std::string_view statusText,
                                     const injectionProgress& progress, injectionTiming timing = {});

// Runs the expression once in the current document of a page, on a connection of its own.
MaybeError evaluateTarget(std::string_view wsURL, std::string_view expression);

}  // namespace varevo
