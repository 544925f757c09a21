#include "app/native_launch_task.h"

#include "app/bridge_lifetime.h"
#include "app/codex_start.h"
#include "common/format.h"
#include "proxy/active_proxy.h"

namespace varevo {

namespace {

// Logs the outcome and gives the final status. A locale problem or a menu problem is no failure.
std::string finalStatus(const codexStartOutcome& outcome, const launchEnvironment& environment) {
  MaybeError menuError = outcome.menu->take();
  if (outcome.localeError) {
    logEvent(environment.logger, "locale.native_localization_failed", outcome.localeError->message);
    return formatText("官方账号已启动，但中文界面未确认；详情见 %s", environment.logPath.c_str());
  }
  logEvent(environment.logger, "locale.native_ready", localeReadyDetail(outcome.locale));
  if (menuError) {
    logEvent(environment.logger, "menu.native_localization_failed", menuError->message);
    return formatText("官方账号与中文页面已启动，但原生菜单汉化失败；详情见 %s", environment.logPath.c_str());
  }
  logEvent(environment.logger, "launch.native_ready", "provider=official");
  return "已使用官方配置和中文界面启动 Codex；如未登录，请在官方页面选择 ChatGPT 账号登录。";
}

}  // namespace

void runNativeLaunch(const launchEnvironment& environment, const updatePoster& post) {
  auto failWith = [&post](const Error& error) { post({.Error = error, .Done = true}); };
  stopActiveProxy();
  endBridgeLifetime();
  if (auto error = restoreNativeCodexConfig(environment.codexConfig)) return failWith(*error);

  bridgeScript script = localizationBridgeScript(environment.rendererScript);
  injectionProgress progress = [&post](std::string_view status) { post({.Status = std::string(status)}); };
  // The bridge lives from the first injection until the next launch, the update or the window's end.
  std::shared_ptr<rendererBridge> bridge;
  codexStartSteps steps{
      .mode = "official",
      .inject =
          [&] {
            if (!bridge) {
              bridge = beginBridgeLifetime(environment.devToolsPort, script, environment.logger, environment.bridge);
            }
            return injectExpressionIntoCodex(*bridge, kNativeInjectionStatus, progress, environment.injection);
          },
      .afterFirstInjection =
          [&] {
            environment.startTask([bridge, logger = environment.logger, timing = environment.upkeep] {
              maintainCodexInjection(bridge->port(), bridge->script(), bridge->ended(), logger, timing);
            });
          },
      .reinjectFailure = "Codex 已重启，但重新注入中文界面失败：%w",
      .localeReinjection = script.expression,
  };
  auto started = startLocalizedCodex(steps, environment, post);
  if (!started) {
    endBridgeLifetime(bridge);
    return failWith(started.error());
  }
  post({.Status = finalStatus(*started, environment), .Done = true});
}

}  // namespace varevo
