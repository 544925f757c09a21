#include "devtools/renderer_injection.h"

#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/build_constants.h"
#include "common/format.h"
#include "common/json.h"
#include "devtools/renderer_bridge.h"
#include "devtools/renderer_upkeep.h"
#include "devtools/runtime_evaluate.h"

namespace varevo {

namespace {

using steadyClock = std::chrono::steady_clock;

std::string jsonText(const Json& value) { return encodeJsonHtmlSafe(value); }

// True where the bridge of this version runs in `mode`, with `models` and `defaultModel` when
// they are given.
std::string bridgeInPlaceExpression(std::string_view mode, const std::vector<std::string>* models,
                                    std::string_view defaultModel) {
  std::string check = "window.__halcyraCodexVarevoInstalled === " + jsonText(std::string(kVersion)) +
                      " && window.__halcyraCodexVarevoMode === " + jsonText(std::string(mode));
  if (models) {
    check += " && JSON.stringify(window.__halcyraCodexModels) === " + jsonText(jsonText(Json(*models))) +
             " && window.__halcyraCodexDefaultModel === " + jsonText(std::string(defaultModel));
  }
  return "(() => { try { return " + check + "; } catch (error) { return false; } })()";
}

}  // namespace

std::string rendererExpression(const relayInjection& injection) {
  return "window.__HALCYRA_LOCALIZATION_ONLY__=false;window.__HALCYRA_INJECT_MODELS__=" +
         encodeJsonHtmlSafe(Json(injection.models)) +
         ";window.__HALCYRA_INJECT_DEFAULT__=" + encodeJsonHtmlSafe(Json(injection.defaultModel)) +
         ";window.__HALCYRA_PROXY_TOKEN__=" + encodeJsonHtmlSafe(Json(injection.proxyToken)) + ";\n" +
         injection.script;
}

std::string localizationOnlyExpression(std::string_view script) {
  return "window.__HALCYRA_LOCALIZATION_ONLY__=true;window.__HALCYRA_INJECT_MODELS__=[];"
         "window.__HALCYRA_INJECT_DEFAULT__='';\n" +
         std::string(script);
}

Result<bridgeScript> relayBridgeScript(const relayInjection& injection) {
  if (injection.models.empty()) return fail("没有可注入的模型");
  return bridgeScript{rendererExpression(injection),
                      bridgeInPlaceExpression("relay", &injection.models, injection.defaultModel),
                      rendererHealthExpression(injection.models.size(), injection.defaultModel)};
}

bridgeScript localizationBridgeScript(std::string_view script) {
  return {localizationOnlyExpression(script), bridgeInPlaceExpression("localization", nullptr, ""),
          localizationHealthExpression()};
}

MaybeError injectExpressionIntoCodex(const rendererBridge& bridge, std::string_view statusText,
                                     const injectionProgress& progress, injectionTiming timing) {
  auto deadline = steadyClock::now() + timing.deadline;
  std::set<std::string> earlier;
  for (const auto& page : bridge.pages()) {
    if (page.state.registered > 0) earlier.insert(page.ID);
  }
  std::map<std::string, int> attemptsSeen;
  std::set<std::string> injected;
  std::optional<steadyClock::time_point> firstSuccess;
  std::optional<Error> lastError;
  while (steadyClock::now() < deadline && !bridge.ended().raised()) {
    if (auto error = bridge.listError()) lastError = std::move(error);
    for (const auto& page : bridge.pages()) {
      if (earlier.contains(page.ID)) continue;
      for (int& seen = attemptsSeen[page.ID]; seen < page.state.attempts; ++seen) {
        if (progress) progress(statusText);
      }
      if (page.state.lastError) lastError = page.state.lastError;
      if (page.state.registered == 0 || injected.contains(page.ID)) continue;
      injected.insert(page.ID);
      if (!firstSuccess) firstSuccess = steadyClock::now();
    }
    if (firstSuccess && steadyClock::now() - *firstSuccess > timing.settle) return std::nullopt;
    std::this_thread::sleep_for(timing.pass);
  }
  if (!injected.empty()) return std::nullopt;
  if (lastError) return wrapError("没有连接到 Codex 调试页面：%w", *lastError);
  return Error("没有发现 Codex 调试页面；请确认官方 Codex 已完全退出后再启动");
}

MaybeError evaluateTarget(std::string_view wsURL, std::string_view expression) {
  auto result = evaluateOnce(wsURL, evaluateParams(expression, false));
  if (!result) return result.error();
  if (auto details = exceptionDetailsText(*result)) return Error(formatText("页面脚本异常：%s", details->c_str()));
  return std::nullopt;
}

}  // namespace varevo
