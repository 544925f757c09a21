// The hand-over of background results to the window thread, and the small functions every flow
// uses to show its state: busy buttons, the status line, the progress bar and the lists.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "app/application_directory.h"
#include "app/diagnostic_log.h"
#include "app/status_summary.h"
#include "app/window_state_win32.h"
#include "common/format.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr int kStatusLimit = 120;
constexpr int kErrorStatusLimit = 96;
constexpr std::string_view kSmartRouterDisplayName = "智能路由（Auto）";

pendingUpdateSlot& pendingUpdate() {
  static pendingUpdateSlot slot;
  return slot;
}

void addString(HWND control, UINT message, std::string_view text) {
  auto wide = utf16(text);
  SendMessageW(control, message, 0, reinterpret_cast<LPARAM>(wideOrNull(wide)));
}

void applyModels(mainWindowState& s, const std::vector<std::string>& models, const std::string& provider) {
  s.currentModels = models;
  if (provider.empty()) {
    if (!s.accountMode) s.apiModels = models;
    fillModels(models);
    return;
  }
  s.providerModels[provider] = models;
  if (getText(s.providerCombo) == provider) {
    fillCombo(s.modelCombo, models);
    SendMessageW(s.modelCombo, CB_SETCURSEL, 0, 0);
  }
}

void applyError(const Error& error) {
  diagnosticLog("operation.failed", error.message);
  setStatus("操作失败：" + statusSummary(error.message, kErrorStatusLimit));
  messageBox(error.message + "\n\n诊断日志：" + diagnosticLogPath(), MB_ICONERROR);
}

}  // namespace

void postUpdate(const uiUpdate& update) {
  pendingUpdate().merge(update);
  if (update.SetProgress) setUpdateProgress(update.Progress);
  PostMessageW(windowState().mainWindow.load(), kApplyUpdateMessage, 0, 0);
}

void applyPendingUpdate() {
  mainWindowState& s = windowState();
  uiUpdate update = pendingUpdate().take();
  if (!update.Status.empty()) setStatus(update.Status);
  if (update.Account) applyAccountEntitlements(*update.Account);
  if (update.Models) applyModels(s, *update.Models, update.Provider);
  if (update.Error) applyError(*update.Error);
  if (update.Done) setBusy(false, "");
  if (update.AccountDone) setAccountBusy(false);
}

void setUpdateProgress(int percent) {
  const mainWindowState& s = windowState();
  int clamped = std::clamp(percent, 0, 100);
  SendMessageW(s.progressBar, PBM_SETPOS, static_cast<WPARAM>(clamped), 0);
  setText(s.progressLabel, formatText("更新进度  %d%%", clamped));
}

void setBusy(bool busy, std::string_view status) {
  const mainWindowState& s = windowState();
  for (HWND button : {s.fetchModelsButton, s.saveLaunchButton, s.nativeLaunchButton, s.updateButton}) {
    EnableWindow(button, !busy);
  }
  if (!status.empty()) setStatus(status);
}

void setStatus(std::string_view text) {
  mainWindowState& s = windowState();
  std::string summary = statusSummary(text, kStatusLimit);
  if (summary.empty() || summary == s.lastStatus) return;
  s.lastStatus = summary;
  setText(s.statusEdit, summary);
}

void fillModels(const std::vector<std::string>& models) {
  HWND list = windowState().modelsList;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const auto& model : models) {
    addString(list, LB_ADDSTRING, model == kSmartRouterModel ? kSmartRouterDisplayName : std::string_view(model));
  }
  if (!models.empty()) SendMessageW(list, LB_SETCURSEL, 0, 0);
}

void fillCombo(HWND combo, const std::vector<std::string>& items) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const auto& item : items) addString(combo, CB_ADDSTRING, item);
}

void fillUsage(std::string_view daily, std::string_view weekly, std::string_view monthly) {
  HWND list = windowState().usageList;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (std::string_view line : {daily, weekly, monthly}) addString(list, LB_ADDSTRING, line);
}

}  // namespace varevo
