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

std::string versionText() { return encodeJsonHtmlSafe(Json(std::string(kVersion))); }

constexpr std::string_view kFreshLocale =
    " && !!locale && locale.installed === true"
    " && Date.now() - (locale.heartbeat || 0) < 15000";

// What a run of the bridge may change in a document, as one text.
constexpr std::string_view kBridgeFingerprint =
    "(() => { try { return JSON.stringify([window.__halcyraCodexVarevoInstalled, window.__halcyraCodexVarevoMode,"
    " window.__halcyraCodexModels, window.__halcyraCodexDefaultModel]); } catch (error) { return ''; } })()";

}  // namespace

std::string rendererHealthExpression(size_t modelCount, std::string_view defaultModel) {
  return formatText(
             "(() => {"
             "const status = window.__halcyraCodexVarevoStatus;"
             "const locale = window.__halcyraChineseLocaleStatus;"
             "return window.__halcyraCodexVarevoInstalled === %s"
             " && window.__halcyraCodexVarevoMode === \"relay\""
             " && !!status && status.installed === true"
             " && status.models === %zu"
             " && window.__halcyraCodexDefaultModel === %s"
             " && Date.now() - (status.heartbeat || 0) < 15000",
             versionText().c_str(), modelCount, encodeJsonHtmlSafe(Json(std::string(defaultModel))).c_str()) +
         std::string(kFreshLocale) + ";})()";
}

std::string localizationHealthExpression() {
  return formatText(
             "(() => {"
             "const locale = window.__halcyraChineseLocaleStatus;"
             "return window.__halcyraCodexVarevoInstalled === %s"
             " && window.__halcyraCodexVarevoMode === \"localization\"",
             versionText().c_str()) +
         std::string(kFreshLocale) + ";})()";
}

Result<bool> targetVarevoHealthy(std::string_view wsURL, std::string_view healthExpression) {
  auto result = evaluateOnce(wsURL, evaluateParams(healthExpression));
  if (!result) return std::unexpected(result.error());
  if (exceptionDetailsText(*result)) return false;
  const Json& value = evaluatedValue(*result);
  return value.is_boolean() && value.get<bool>();
}

Result<bool> reinjectTarget(std::string_view wsURL, std::string_view expression) {
  auto client = dialWebSocket(wsURL);
  if (!client) return std::unexpected(client.error());
  auto before = client->command("Runtime.evaluate", evaluateParams(kBridgeFingerprint));
  auto result = before ? client->command("Runtime.evaluate", evaluateParams(expression, false)) : before;
  auto after = result ? client->command("Runtime.evaluate", evaluateParams(kBridgeFingerprint)) : result;
  client->Close();
  if (!after) return std::unexpected(wrapError("执行页面注入失败：%w", after.error()));
  if (auto details = exceptionDetailsText(*result)) return fail(formatText("页面脚本异常：%s", details->c_str()));
  return evaluatedValue(*before) != evaluatedValue(*after);
}

void maintainCodexInjection(int port, const bridgeScript& script, const stopSignal& stop, const Logger& logger,
                            upkeepTiming timing) {
  auto client = platform::defaultHttpClient();
  std::map<std::string, int> failures;
  periodicTicker ticker(timing.interval);
  while (ticker.waitForTick(stop)) {
    auto targets = listCDPTargets(*client, port, kDevToolsListTimeout, stop.token());
    if (!targets) continue;
    for (const auto& target : *targets) {
      if (!isRendererTarget(target) || stop.raised()) continue;
      auto healthy = targetVarevoHealthy(target.WebSocketDebuggerURL, script.health);
      if (healthy && *healthy) {
        failures.erase(target.ID);
        continue;
      }
      std::string id = logIdentifier(target.ID);
      auto changed = reinjectTarget(target.WebSocketDebuggerURL, script.expression);
      if (!changed) {
        int count = ++failures[target.ID];
        if (shouldLogFailure(count)) {
          logEvent(logger, "varevo.reinject_failed",
                   formatText("target=%s error=%s", id.c_str(), changed.error().message.c_str()));
        }
        continue;
      }
      failures.erase(target.ID);
      if (*changed) logEvent(logger, "varevo.reinjected", formatText("target=%s", id.c_str()));
    }
  }
}

}  // namespace varevo
