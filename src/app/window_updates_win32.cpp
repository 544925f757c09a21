// The hand-over of background results to the window thread, and the small functions every flow
// uses to show its state: busy buttons, the status line, the progress bar and the lists.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "app/application_directory.h"
#include "app/diagnostic_log.h"
#include "app/main_window_win32.h"
#include "app/status_summary.h"
#include "common/format.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr int kStatusLimit = 120;
constexpr int kErrorStatusLimit = 96;
constexpr std::string_view kSmartRouterDisplayName = "智能路由（Auto）";

void addString(HWND control, UINT message, std::string_view text) {
  auto wide = utf16(text);
  SendMessageW(control, message, 0, reinterpret_cast<LPARAM>(wideOrNull(wide)));
}

}  // namespace

void mainWindow::applyModels(const std::vector<std::string>& models, const std::string& provider) {
  switch (panel_.receiveModels(models, provider, getText(control(providerCombo)))) {
    case modelsTarget::modelsList: return fillModels(models);
    case modelsTarget::modelCombo:
      fillCombo(control(modelCombo), models);
      SendMessageW(control(modelCombo), CB_SETCURSEL, 0, 0);
      return;
    case modelsTarget::cacheOnly: return;
  }
}

void mainWindow::applyError(const Error& error) {
  diagnosticLog("operation.failed", error.message);
  setStatus("操作失败：" + statusSummary(error.message, kErrorStatusLimit));
  messageBox(error.message + "\n\n诊断日志：" + diagnosticLogPath(), MB_ICONERROR);
}

void mainWindow::post(const uiUpdate& update) {
  pendingUpdate_.merge(update);
  if (update.SetProgress) setUpdateProgress(update.Progress);
  PostMessageW(window_.load(), kApplyUpdateMessage, 0, 0);
}

void mainWindow::applyPendingUpdate() {
  uiUpdate update = pendingUpdate_.take();
  if (!update.Status.empty()) setStatus(update.Status);
  if (update.Account) applyAccountEntitlements(*update.Account);
  if (update.Models) applyModels(*update.Models, update.Provider);
  if (update.Error) applyError(*update.Error);
  if (update.Done) setBusy(false, "");
  if (update.AccountDone) setAccountBusy(false);
}

void mainWindow::setUpdateProgress(int percent) const {
  int clamped = std::clamp(percent, 0, 100);
  SendMessageW(control(progressBar), PBM_SETPOS, static_cast<WPARAM>(clamped), 0);
  setText(control(progressLabel), formatText("更新进度  %d%%", clamped));
}

void mainWindow::showEnabled(std::span<const windowControl> controls) const {
  for (windowControl which : controls) EnableWindow(control(which), panel_.enabled(which));
}

void mainWindow::setBusy(bool busy, std::string_view status) {
  panel_.setActionsBusy(busy);
  showEnabled(kActionButtons);
  if (!status.empty()) setStatus(status);
}

void mainWindow::setStatus(std::string_view text) {
  std::string summary = statusSummary(text, kStatusLimit);
  if (summary.empty() || summary == lastStatus_) return;
  lastStatus_ = summary;
  setText(control(statusEdit), summary);
}

void mainWindow::fillModels(const std::vector<std::string>& models) const {
  HWND list = control(modelsList);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const auto& model : models) {
    addString(list, LB_ADDSTRING, model == kSmartRouterModel ? kSmartRouterDisplayName : std::string_view(model));
  }
  if (!models.empty()) SendMessageW(list, LB_SETCURSEL, 0, 0);
}

void mainWindow::fillCombo(HWND combo, const std::vector<std::string>& items) const {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const auto& item : items) addString(combo, CB_ADDSTRING, item);
}

void mainWindow::fillUsage(std::string_view daily, std::string_view weekly, std::string_view monthly) const {
  HWND list = control(usageList);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (std::string_view line : {daily, weekly, monthly}) addString(list, LB_ADDSTRING, line);
}

}  // namespace varevo
