#include "app/save_and_launch.h"

#include "app/launch_environment.h"
#include "app/save_and_launch_task.h"
#include "app/settings.h"
#include "app/window_state_win32.h"

namespace varevo {

namespace {

template <class Value>
Value entryOf(const std::map<std::string, Value>& entries, const std::string& key) {
  auto found = entries.find(key);
  return found == entries.end() ? Value{} : found->second;
}

}  // namespace

void startSaveAndLaunch() {
  mainWindowState& s = windowState();
  std::string provider = getText(s.providerCombo);
  launchForm form{.accountMode = s.accountMode,
                  .accountLoggedIn = s.accountLoggedIn,
                  .providerKey = entryOf(s.providerKeys, provider),
                  .providerModels = entryOf(s.providerModels, provider),
                  .apiBase = getText(s.apiBaseEdit),
                  .apiKey = getText(s.apiKeyEdit),
                  .savedKeyUnreadable = !loadedSettings().EncryptedKey.empty() &&
                                        !decryptText(loadedSettings().EncryptedKey).has_value(),
                  .apiModels = s.apiModels,
                  .relayOrigin = s.origins.relay,
                  .savedDefaultModel = loadedSettings().DefaultModel};
  // The selected provider's list becomes the one the launch uses, as the window shows it.
  if (form.accountMode && form.accountLoggedIn) s.currentModels = form.providerModels;
  auto inputs = saveAndLaunchInputsFrom(form);
  if (!inputs) {
    setStatus(inputs.error());
    messageBox(inputs.error(), MB_ICONWARNING);
    return;
  }
  setBusy(true, "正在保存配置…");
  startDetachedTask([inputs = std::move(*inputs), environment = programLaunchEnvironment(s.origins.distribution)] {
    runSaveAndLaunch(inputs, environment, postUpdate);
  });
}

}  // namespace varevo
