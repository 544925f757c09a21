#include "app/codex_start.h"

#include "common/format.h"

namespace varevo {

namespace {

const char* trueOrFalse(bool value) { return value ? "true" : "false"; }

MaybeError confirmChineseInterface(const codexStartSteps& steps, const launchEnvironment& environment,
                                   chineseLocaleState& state) {
  state = {};
  return waitForChineseLocalization(environment.devToolsPort, environment.localeLimit, state, environment.locale,
                                    steps.localeReinjection);
}

}  // namespace

void menuLocalizationQueue::put(MaybeError result) {
  {
    std::lock_guard lock(mutex_);
    if (result_) return;
    result_ = std::move(result);
  }
  filled_.notify_all();
}

MaybeError menuLocalizationQueue::take() {
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [this] { return result_.has_value(); });
  return *result_;
}

std::shared_ptr<menuLocalizationQueue> startNativeMenuLocalization(const launchEnvironment& environment) {
  auto queue = std::make_shared<menuLocalizationQueue>();
  environment.startTask([queue, port = environment.inspectorPort, timing = environment.menu] {
    queue->put(localizeNativeMenu(port, timing));
  });
  return queue;
}

Result<codexStartOutcome> startLocalizedCodex(const codexStartSteps& steps, const launchEnvironment& environment,
                                              const updatePoster& post) {
  post({.Status = "正在启动官方 Codex…"});
  auto codex = findCodexInstallation(environment.discovery);
  if (!codex) return std::unexpected(codex.error());
  if (auto error = launchCodex(codex->executablePath, codex->aumid, environment.launch)) {
    return std::unexpected(*error);
  }
  codexStartOutcome outcome;
  outcome.menu = startNativeMenuLocalization(environment);
  if (auto error = steps.inject()) return std::unexpected(*error);
  if (steps.afterFirstInjection) steps.afterFirstInjection();

  post({.Status = "正在确认 Codex 中文界面…"});
  outcome.localeError = confirmChineseInterface(steps, environment, outcome.locale);
  if (outcome.localeError || !outcome.locale.RestartRequired) return outcome;

  // The language setting was changed just now; Electron only reads it when the process starts.
  logEvent(environment.logger, "locale.process_restart",
           formatText("mode=%s reason=locale_override_updated", std::string(steps.mode).c_str()));
  post({.Status = "首次启用完整中文界面，正在自动重启 Codex…"});
  if (auto error = launchCodex(codex->executablePath, codex->aumid, environment.launch)) {
    return std::unexpected(wrapError("中文设置已写入，但自动重启 Codex 失败：%w", *error));
  }
  outcome.menu = startNativeMenuLocalization(environment);
  if (auto error = steps.inject()) return std::unexpected(wrapError(steps.reinjectFailure, *error));
  outcome.localeError = confirmChineseInterface(steps, environment, outcome.locale);
  return outcome;
}

std::string localeReadyDetail(const chineseLocaleState& state) {
  return formatText("mode=%s official=%s fallback=%s translated=%lld visible_zh=%lld visible_en=%lld",
                    state.Mode.c_str(), trueOrFalse(state.OfficialSetting), trueOrFalse(state.FallbackInstalled),
                    static_cast<long long>(state.Translated), static_cast<long long>(state.VisibleChinese),
                    static_cast<long long>(state.VisibleEnglish));
}

}  // namespace varevo
