// The self-update's entry points in the window program: the helper check at start and the update
// button, whose task reports through the window's update slot.
#include "app/update_hooks.h"

#include <thread>

#include "app/application_directory.h"
#include "app/bridge_lifetime.h"
#include "app/diagnostic_log.h"
#include "app/window_state_win32.h"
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

void postTaskReport(const updateTaskReport& report) {
  uiUpdate update;
  update.Status = report.Status;
  update.Error = report.Error;
  update.Done = report.Done;
  update.SetProgress = report.Progress.has_value();
  update.Progress = report.Progress.value_or(0);
  postUpdate(update);
}

varevoUpdateTask updateTask(const serviceOrigins& origins) {
  varevoUpdateTask task;
  task.manifestURL = updateManifestEndpoint(origins.distribution);
  task.source.client = platform::makeHttpClient({origins.trustedRootsPem});
  task.source.patterns = updateHostPatterns(origins.distribution);
  task.updatesDirectory = updatesDirectoryIn(applicationDirectory());
  task.post = postTaskReport;
  task.confirm = [](const std::string& question) {
    return messageBoxResult(question, MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  task.scheduleReplacement = [folder = task.updatesDirectory](const std::string& staged, const std::string& version,
                                                               const std::string& sha256) {
    return scheduleVarevoReplacement(staged, sha256, version, folder);
  };
  // With the proxy stopped the window closes without asking, and the process ends, which is what
  // the helper waits for.
  task.closeVarevo = [] {
    stopActiveProxy();
    endBridgeLifetime();
    PostMessageW(windowState().mainWindow.load(), WM_CLOSE, 0, 0);
  };
  task.logger = diagnosticLog;
  return task;
}

}  // namespace

bool runUpdateHelperIfRequested() { return runUpdateHelperIfRequested(platform::processArguments()); }

void showRestoredUpdateNotice() {
  auto notice = takeRestoredUpdateNotice(updatesDirectoryIn(applicationDirectory()));
  if (!notice) return;
  diagnosticLog("update.restored", *notice);
  setStatus(*notice);
  messageBox(*notice, MB_ICONWARNING);
}

void startVarevoUpdate() {
  setBusy(true, "正在检查 Varevo 更新…");
  uiUpdate reset;
  reset.SetProgress = true;
  reset.Progress = 0;
  postUpdate(reset);
  std::thread([task = updateTask(windowState().origins)] { runVarevoUpdate(task); }).detach();
}

}  // namespace varevo
