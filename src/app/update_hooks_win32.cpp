// The self-update's entry points in the window program: the helper check at start and the update
// button, whose task reports through the window's update slot.
#include "app/update_hooks.h"

#include <thread>

#include "app/application_directory.h"
#include "app/bridge_lifetime.h"
#include "app/diagnostic_log.h"
#include "app/main_window_win32.h"
#include "platform/http_client.h"
#include "platform/process_arguments.h"
#include "proxy/active_proxy.h"
#include "update/host_allow_list.h"
#include "update/release_download.h"
#include "update/replacement_helper.h"
#include "update/restored_update_notice.h"
#include "update/update_manifest.h"
#include "update/update_task.h"

namespace varevo {

namespace {

uiUpdate uiUpdateOf(const updateTaskReport& report) {
  uiUpdate update;
  update.Status = report.Status;
  update.Error = report.Error;
  update.Done = report.Done;
  update.SetProgress = report.Progress.has_value();
  update.Progress = report.Progress.value_or(0);
  return update;
}

varevoUpdateTask updateTask(const serviceOrigins& origins, mainWindow& window) {
  varevoUpdateTask task;
  task.manifestURL = updateManifestEndpoint(origins.distribution);
  task.source.client = platform::makeHttpClient({origins.trustedRootsPem});
  task.source.patterns = updateHostPatterns(origins.distribution);
  task.updatesDirectory = updatesDirectoryIn(applicationDirectory());
  task.post = [&window](const updateTaskReport& report) { window.post(uiUpdateOf(report)); };
  task.confirm = [&window](const std::string& question) {
    return window.messageBoxResult(question, MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  task.scheduleReplacement = [folder = task.updatesDirectory](const std::string& staged, const std::string& version,
                                                               const std::string& sha256) {
    return scheduleVarevoReplacement(staged, sha256, version, folder);
  };
  // With the proxy stopped the window closes without asking, and the process ends, which is what
  // the helper waits for.
  task.closeVarevo = [&window] {
    stopActiveProxy();
    endBridgeLifetime();
    window.requestClose();
  };
  task.logger = diagnosticLog;
  return task;
}

}  // namespace

bool runUpdateHelperIfRequested() { return runUpdateHelperIfRequested(platform::processArguments()); }

void mainWindow::showRestoredUpdateNotice() {
  auto notice = takeRestoredUpdateNotice(updatesDirectoryIn(applicationDirectory()));
  if (!notice) return;
  diagnosticLog("update.restored", *notice);
  setStatus(*notice);
  messageBox(*notice, MB_ICONWARNING);
}

void mainWindow::startVarevoUpdate() {
  setBusy(true, "正在检查 Varevo 更新…");
  uiUpdate reset;
  reset.SetProgress = true;
  reset.Progress = 0;
  post(reset);
  std::thread([task = updateTask(origins_, *this)] { runVarevoUpdate(task); }).detach();
}

}  // namespace varevo
