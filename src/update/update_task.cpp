#include "update/update_task.h"

#include <thread>

#include "common/build_constants.h"
#include "common/format.h"
#include "common/text.h"
#include "common/version_order.h"

namespace varevo {

namespace {

constexpr size_t kNotesBytes = 700;

// The download's share of the bar: 5 % to 70 %.
int downloadBarPercent(int percent) { return percent * 65 / 100 + 5; }

void report(const varevoUpdateTask& task, std::string status, std::optional<int> progress = std::nullopt) {
  updateTaskReport update;
  update.Status = std::move(status);
  update.Progress = progress;
  task.post(update);
}

void finish(const varevoUpdateTask& task, std::string status) {
  updateTaskReport update;
  update.Status = std::move(status);
  update.Done = true;
  task.post(update);
}

void failWith(const varevoUpdateTask& task, const Error& error) {
  updateTaskReport update;
  update.Error = error;
  update.Done = true;
  task.post(update);
}

}  // namespace

std::string confirmationNotes(std::string_view notes) {
  if (notes.size() <= kNotesBytes) return std::string(notes);
  return std::string(cutBytesOnBoundary(notes, kNotesBytes)) + "…";
}

std::string updateQuestion(const varevoUpdateManifest& manifest) {
  return formatText("检测到 Varevo v%s（当前 v%.*s）。\n\n%s\n\n是否下载、安装并重启 Varevo？", manifest.Version.c_str(),
                    static_cast<int>(kVersion.size()), kVersion.data(), confirmationNotes(manifest.Notes).c_str());
}

void runVarevoUpdate(const varevoUpdateTask& task) {
  const std::string current(kVersion);
  auto manifest = fetchVarevoUpdateManifest(*task.source.client, task.manifestURL, task.source.retryUnit);
  if (!manifest) return failWith(task, manifest.error());
  if (compareVersions(manifest->Version, current) <= 0) {
    return finish(task, formatText("当前 Varevo v%s 已是最新版。", current.c_str()));
  }
  if (!task.confirm(updateQuestion(*manifest))) return finish(task, "已取消 Varevo 更新。");

  const std::string& version = manifest->Version;
  report(task, formatText("正在下载 Varevo v%s…", version.c_str()), 5);
  auto onProgress = [&](int percent) {
    report(task, formatText("正在下载 Varevo v%s… %d%%", version.c_str(), percent), downloadBarPercent(percent));
  };
  auto staged = downloadVarevoUpdate(*manifest, task.updatesDirectory, task.source, onProgress);
  if (!staged) return failWith(task, staged.error());

  report(task, "正在校验更新文件…", 78);
  if (auto failure = verifyFileSHA256(*staged, manifest->SHA256)) return failWith(task, *failure);

  report(task, "正在准备安装更新…", 88);
  if (auto failure = task.scheduleReplacement(*staged, version, manifest->SHA256)) return failWith(task, *failure);
  logEvent(task.logger, "update.ready",
           formatText("source=HalcyraServer from=%s to=%s sha256=%s", current.c_str(), version.c_str(),
                      manifest->SHA256.c_str()));

  // No Done: the buttons stay disabled until the process ends.
  report(task, "更新已下载并校验，正在关闭旧版并安装…", 95);
  std::this_thread::sleep_for(task.closeDelay);
  task.closeVarevo();
}

}  // namespace varevo
