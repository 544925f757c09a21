// Save and launch through the proxy: the inputs the window hands over when "保存并启动 Codex" is
// pressed, and the background task that saves the settings, starts the local proxy, points
// Codex at it, starts Codex and brings the models and the Chinese interface into it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/launch_environment.h"
#include "app/ui_update.h"

namespace varevo {

inline constexpr std::string_view kLoginFirstWarning = "请先登录Halcyra账号。";
inline constexpr std::string_view kModelsPendingWarning = "请等待当前上游的模型加载完成。";
inline constexpr std::string_view kKeyMissingWarning = "请先填写 API Key，再保存并启动 Codex。";
inline constexpr std::string_view kKeyUnreadableWarning =
    "已保存的 API Key 无法解密（可能保存于另一台电脑或另一个 Windows 账户），请重新填写 API Key 后再保存并启动。";

// What the window shows when the button is pressed.
struct launchForm {
  bool accountMode = true;
  bool accountLoggedIn = false;
  std::string providerKey;                  // the key of the selected provider; empty when none
  std::vector<std::string> providerModels;  // the models fetched for the selected provider
  std::string apiBase;                      // the external API's fields as typed
  std::string apiKey;
  bool savedKeyUnreadable = false;       // the saved key could not be decrypted, so the field came up empty
  std::vector<std::string> apiModels;    // the models fetched from the external API, or the saved ones

  std::string relayOrigin;
  std::string savedDefaultModel;
};

struct saveAndLaunchInputs {
  std::string baseURL;
  std::string key;
  std::vector<std::string> models;
  std::string savedDefaultModel;
};

// The task's inputs in the current connection mode, or the warning that stops the press. No
// launch goes ahead without a key.
std::expected<saveAndLaunchInputs, std::string_view> saveAndLaunchInputsFrom(const launchForm& form);

// Runs the whole flow on the calling thread and reports through `post`; the last record carries
// Done. An empty key ends it before anything is saved or started. A failure before the proxy is
// replaced leaves an earlier proxy running; from then on a
// failure leaves no proxy running. On success the proxy, the image delivery and the upkeep stay.
void runSaveAndLaunch(const saveAndLaunchInputs& inputs, const launchEnvironment& environment,
                      const updatePoster& post);

}  // namespace varevo
