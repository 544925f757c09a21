// Save and launch through the proxy: the "保存并启动 Codex" button.
#include "app/launch_environment.h"
#include "app/main_window_win32.h"
#include "app/save_and_launch_task.h"
#include "app/settings.h"

namespace varevo {

void mainWindow::startSaveAndLaunch() {
  std::string provider = getText(control(providerCombo));
  launchForm form{.accountMode = panel_.accountMode(),
                  .accountLoggedIn = panel_.signedIn(),
                  .providerKey = panel_.providerKey(provider),
                  .providerModels = panel_.providerModels(provider),
                  .apiBase = getText(control(apiBaseEdit)),
                  .apiKey = getText(control(apiKeyEdit)),
                  .savedKeyUnreadable = !loadedSettings().EncryptedKey.empty() &&
                                        !decryptText(loadedSettings().EncryptedKey).has_value(),
                  .apiModels = panel_.apiModels(),
                  .relayOrigin = origins_.relay,
                  .savedDefaultModel = loadedSettings().DefaultModel};
  // The selected provider's list becomes the one the launch uses, as the window shows it.
  if (form.accountMode && form.accountLoggedIn) panel_.useForLaunch(form.providerModels);
  auto inputs = saveAndLaunchInputsFrom(form);
  if (!inputs) {
    setStatus(inputs.error());
    messageBox(inputs.error(), MB_ICONWARNING);
    return;
  }
  setBusy(true, "正在保存配置…");
  startDetachedTask([inputs = std::move(*inputs), environment = programLaunchEnvironment(origins_.distribution),
                     post = poster()] { runSaveAndLaunch(inputs, environment, post); });
}

}  // namespace varevo
