#include "devtools/renderer_upkeep.h"

#include <map>

#include "common/build_constants.h"
#include "common/format.h"
#include "common/json.h"
#include "common/text.h"
#include "devtools/cdp_targets.h"
#include "devtools/periodic_ticker.h"
#include "devtools/runtime_evaluate.h"

namespace varevo {

namespace {

bool shouldLogFailure(int count) { return count == 1 || count % 10 == 0; }

}  // namespace

std::string rendererHealthExpression(size_t modelCount, std::string_view defaultModel) {
  return formatText(
      "(() => {"
      "const status = window.__halcyraCodexVarevoStatus;"
      "const locale = window.__halcyraChineseLocaleStatus;"
      "return window.__halcyraCodexVarevoInstalled === %s"
      " && !!status && status.installed === true"
      " && status.models === %zu"
      " && window.__halcyraCodexDefaultModel === %s"
      " && Date.now() - (status.heartbeat || 0) < 15000"
      " && !!locale && locale.installed === true && locale.active === true"
      " && Date.now() - (locale.heartbeat || 0) < 15000;"
      "})()",
      encodeJsonHtmlSafe(Json(std::string(kVersion))).c_str(), modelCount,
      encodeJsonHtmlSafe(Json(std::string(defaultModel))).c_str());
}

Result<bool> targetVarevoHealthy(std::string_view wsURL, std::string_view healthExpression) {
  auto result = evaluateOnce(wsURL, evaluateParams(healthExpression));
  if (!result) return std::unexpected(result.error());
  if (exceptionDetailsText(*result)) return false;
  const Json& value = evaluatedValue(*result);
  return value.is_boolean() && value.get<bool>();
}

void maintainCodexInjection(int port, const relayInjection& injection, const stopSignal& stop, const Logger& logger,
                            upkeepTiming timing) {
  if (injection.models.empty()) return;
  const std::string expression = rendererExpression(injection);
  const std::string health = rendererHealthExpression(injection.models.size(), injection.defaultModel);
  auto client = platform::defaultHttpClient();
  std::map<std::string, int> failures;
  periodicTicker ticker(timing.interval);
  while (ticker.waitForTick(stop)) {
    auto targets = listCDPTargets(*client, port);
    if (!targets) continue;
    for (const auto& target : *targets) {
      if (!isRendererTarget(target)) continue;
      auto healthy = targetVarevoHealthy(target.WebSocketDebuggerURL, health);
      if (healthy && *healthy) {
        failures.erase(target.ID);
        continue;
      }
      std::string id = logIdentifier(target.ID);
      if (auto error = injectTarget(target.WebSocketDebuggerURL, expression)) {
        int count = ++failures[target.ID];
        if (shouldLogFailure(count)) {
          logEvent(logger, "varevo.reinject_failed",
                   formatText("target=%s error=%s", id.c_str(), error->message.c_str()));
        }
        continue;
      }
      failures.erase(target.ID);
      logEvent(logger, "varevo.reinjected", formatText("target=%s", id.c_str()));
    }
  }
}

}  // namespace varevo
