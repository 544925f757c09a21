#include "app/save_and_launch_task.h"

#include "app/bridge_lifetime.h"
#include "app/codex_start.h"
#include "app/settings.h"
#include "common/format.h"
#include "common/text.h"
#include "proxy/active_proxy.h"
#include "relay/model_discovery.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

// The upstream as saved: canonical address, the models offered to Codex and its default.
struct savedUpstream {
  std::string baseURL;
  std::vector<std::string> models;
  std::string defaultModel;
};

// Completes the model list, checks the address, chooses the default and saves the settings.
Result<savedUpstream> completeAndSave(const saveAndLaunchInputs& inputs, const launchEnvironment& environment,
                                      const updatePoster& post) {
  std::vector<std::string> models = withSmartRouterModel(inputs.models);
  if (models.empty()) {
    post({.Status = "正在自动获取模型…"});
    auto fetched = fetchModels(inputs.baseURL, inputs.key, environment.client);
    if (!fetched) return std::unexpected(fetched.error());
    models = std::move(*fetched);
  }
  auto base = normalizeBaseURL(inputs.baseURL);
  if (!base) return std::unexpected(base.error());
  std::string model = chooseDefaultModel(models, inputs.savedDefaultModel);
  if (auto error = saveApplicationConfig(environment.applicationDirectory, *base, inputs.key, models, model)) {
    return std::unexpected(wrapError("保存程序配置失败：%w", *error));
  }
  return savedUpstream{std::move(*base), std::move(models), std::move(model)};
}

// Image delivery runs until the proxy's stop signal and keeps the proxy alive; the upkeep runs
// as long as the bridge, which ends with the proxy.
void startLastingTasks(const std::shared_ptr<apiProxy>& proxy, const std::shared_ptr<rendererBridge>& bridge,
                       const launchEnvironment& environment) {
  environment.startTask([proxy, port = environment.devToolsPort, timing = environment.delivery] {
    syncProxyImagesToCodex(port, proxy->store(), proxy->done(), proxy->startedAt(), proxy->logger(), timing);
  });
  environment.startTask([bridge, logger = environment.logger, timing = environment.upkeep] {
    maintainCodexInjection(bridge->port(), bridge->script(), bridge->ended(), logger, timing);
  });
}

// Logs the outcome and gives the final status. A locale problem or a menu problem is no failure.
std::string finalStatus(const codexStartOutcome& outcome, size_t modelCount, const launchEnvironment& environment) {
  if (outcome.localeError) {
    logEvent(environment.logger, "locale.localization_failed", outcome.localeError->message);
  } else {
    logEvent(environment.logger, "locale.ready", localeReadyDetail(outcome.locale));
  }
  MaybeError menuError = outcome.menu->take();
  if (outcome.localeError) {
    return formatText("模型与图片桥接成功，但中文界面未确认；详情见 %s", environment.logPath.c_str());
  }
  if (menuError) {
    logEvent(environment.logger, "menu.localization_failed", menuError->message);
    return formatText("模型与图片桥接成功，但原生菜单汉化失败；详情见 %s", environment.logPath.c_str());
  }
  logEvent(environment.logger, "launch.ready", formatText("models=%zu", modelCount));
  return formatText("启动成功：中文界面、图片桥接和 %zu 个模型已就绪。请保持 Varevo 运行。", modelCount);
}

// Everything after the proxy has started; the caller stops the proxy when this fails.
Result<std::string> launchThroughProxy(const std::shared_ptr<apiProxy>& proxy, const savedUpstream& upstream,
                                       const launchEnvironment& environment, const updatePoster& post) {
  post({.Status = "正在写入官方 Codex 供应商配置…"});
  if (auto error = writeCodexProviderConfig(proxy->origin() + "/v1", upstream.defaultModel, environment.codexConfig)) {
    return std::unexpected(*error);
  }
  auto script = relayBridgeScript({upstream.models, upstream.defaultModel, proxy->token(), environment.rendererScript});
  if (!script) return std::unexpected(script.error());
  injectionProgress progress = [&post](std::string_view status) { post({.Status = std::string(status)}); };
  // The bridge lives from the first injection until the proxy stops or the next launch begins.
  std::shared_ptr<rendererBridge> bridge;
  codexStartSteps steps{
      .mode = "relay",
      .inject =
          [&] {
            if (!bridge) {
              bridge = beginBridgeLifetime(environment.devToolsPort, *script, environment.logger, environment.bridge,
                                           proxy->done().token());
            }
            return injectExpressionIntoCodex(*bridge, kRelayInjectionStatus, progress, environment.injection);
          },
      .afterFirstInjection = [&] { startLastingTasks(proxy, bridge, environment); },
      .reinjectFailure = "Codex 已重启，但重新注入失败：%w",
      .localeReinjection = script->expression,
  };
  auto started = startLocalizedCodex(steps, environment, post);
  if (!started) return std::unexpected(started.error());
  return finalStatus(*started, upstream.models.size(), environment);
}

}  // namespace

std::expected<saveAndLaunchInputs, std::string_view> saveAndLaunchInputsFrom(const launchForm& form) {
  if (!form.accountMode) {
    if (trimSpace(form.apiKey).empty()) {
      return std::unexpected(form.savedKeyUnreadable ? kKeyUnreadableWarning : kKeyMissingWarning);
    }
    return saveAndLaunchInputs{form.apiBase, form.apiKey, form.apiModels, form.savedDefaultModel};
  }
  if (!form.accountLoggedIn) return std::unexpected(kLoginFirstWarning);
  if (form.providerKey.empty() || form.providerModels.empty()) return std::unexpected(kModelsPendingWarning);
  return saveAndLaunchInputs{form.relayOrigin + "/v1", form.providerKey, form.providerModels, form.savedDefaultModel};
}

void runSaveAndLaunch(const saveAndLaunchInputs& inputs, const launchEnvironment& environment,
                      const updatePoster& post) {
  auto failWith = [&post](const Error& error) { post({.Error = error, .Done = true}); };
  if (trimSpace(inputs.key).empty()) return failWith(Error(std::string(kKeyMissingWarning)));
  auto upstream = completeAndSave(inputs, environment, post);
  if (!upstream) return failWith(upstream.error());
  post({.Status = "正在启动本机 API 代理…", .Models = upstream->models});

  // Replacing stops the earlier proxy first: from here on a failure leaves no proxy running, and
  // no bridge of an earlier launch.
  endBridgeLifetime();
  auto proxy = replaceAPIProxy(upstream->baseURL, inputs.key, environment.logger, environment.proxy);
  if (!proxy) return failWith(proxy.error());
  auto status = launchThroughProxy(*proxy, *upstream, environment, post);
  if (!status) {
    stopAPIProxy(*proxy);
    return failWith(status.error());
  }
  post({.Status = std::move(*status), .Models = upstream->models, .Done = true});
}

}  // namespace varevo
