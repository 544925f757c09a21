#include "devtools/renderer_injection.h"

#include <optional>
#include <set>
#include <thread>

#include "common/format.h"
#include "common/json.h"
#include "devtools/cdp_targets.h"
#include "devtools/runtime_evaluate.h"
#include "devtools/websocket_client.h"

namespace varevo {

namespace {

using steadyClock = std::chrono::steady_clock;

MaybeError failureOfEvaluation(const Json& result) {
  if (auto details = exceptionDetailsText(result)) return Error(formatText("页面脚本异常：%s", details->c_str()));
  return std::nullopt;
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

MaybeError injectIntoCodex(int port, const relayInjection& injection, const injectionProgress& progress,
                           injectionTiming timing) {
  if (injection.models.empty()) return Error("没有可注入的模型");
  return injectExpressionIntoCodex(port, rendererExpression(injection), kRelayInjectionStatus, progress, timing);
}

MaybeError injectExpressionIntoCodex(int port, std::string_view expression, std::string_view statusText,
                                     const injectionProgress& progress, injectionTiming timing) {
  auto client = platform::defaultHttpClient();
  auto deadline = steadyClock::now() + timing.deadline;
  std::set<std::string> injected;
  std::optional<steadyClock::time_point> firstSuccess;
  std::optional<Error> lastError;
  while (steadyClock::now() < deadline) {
    auto targets = listCDPTargets(*client, port);
    if (!targets) {
      lastError = targets.error();
      std::this_thread::sleep_for(timing.listRetry);
      continue;
    }
    for (const auto& target : *targets) {
      if (!isRendererTarget(target) || injected.contains(target.ID)) continue;
      if (progress) progress(statusText);
      if (auto error = injectTarget(target.WebSocketDebuggerURL, expression)) {
        lastError = std::move(error);
        continue;
      }
      injected.insert(target.ID);
      if (!firstSuccess) firstSuccess = steadyClock::now();
    }
    if (firstSuccess && steadyClock::now() - *firstSuccess > timing.settle) return std::nullopt;
    std::this_thread::sleep_for(timing.pass);
  }
  if (!injected.empty()) return std::nullopt;
  if (lastError) return wrapError("没有连接到 Codex 调试页面：%w", *lastError);
  return Error("没有发现 Codex 调试页面；请确认官方 Codex 已完全退出后再启动");
}

MaybeError injectTarget(std::string_view wsURL, std::string_view expression) {
  auto client = dialWebSocket(wsURL);
  if (!client) return client.error();
  (void)client->command("Page.addScriptToEvaluateOnNewDocument", {{"source", std::string(expression)}});
  auto result = client->command("Runtime.evaluate", evaluateParams(expression, false));
  client->Close();
  if (!result) return wrapError("执行页面注入失败：%w", result.error());
  return failureOfEvaluation(*result);
}

MaybeError evaluateTarget(std::string_view wsURL, std::string_view expression) {
  auto result = evaluateOnce(wsURL, evaluateParams(expression, false));
  if (!result) return result.error();
  return failureOfEvaluation(*result);
}

}  // namespace varevo
