#include "update/replacement_helper.h"

#include <charconv>
#include <limits>

#include "common/format.h"
#include "platform/clock.h"
#include "platform/executable_mode.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "update/release_download.h"
#include "update/restored_update_notice.h"

namespace varevo {

namespace {

constexpr size_t kCopyBufferBytes = 64 * 1024;

// Copies the program and makes the copy runnable.
MaybeError copyExecutable(const std::string& source, const std::string& target) {
  if (auto failure = copyFile(source, target)) return failure;
  return platform::makeOwnerExecutable(target);
}

MaybeError copyAll(platform::fileReader& source, platform::fileWriter& target) {
  std::string buffer(kCopyBufferBytes, '\0');
  for (;;) {
    auto count = source.read(buffer.data(), buffer.size());
    if (!count) return count.error();
    if (*count == 0) return std::nullopt;
    if (auto failure = target.write(std::string_view(buffer.data(), *count))) return failure;
  }
}

// The one line the user is shown when the update did not take.
void noteFailure(const updateHelperArguments& values, std::string_view reason) {
  (void)writeRestoredUpdateNotice(platform::parentPath(values.log), reason);
}

// Check, backup, stage copy and move, logging the first failure; true when the new executable is
// in place.
bool installStagedExecutable(const updateHelperArguments& values, const helperLogger& log) {
  if (auto failure = verifyFileSHA256(values.staged, values.sha256)) {
    log("staged file check failed: " + failure->message);
    noteFailure(values, "下载的新版本在安装前校验失败（" + failure->message + "），未安装");
    return false;
  }
  if (auto failure = copyFile(values.current, values.backup)) {
    log("backup failed: " + failure->message);
    noteFailure(values, "无法备份当前版本（" + failure->message + "），未安装新版本");
    return false;
  }
  const std::string fresh = values.current + ".new";
  auto staged = copyExecutable(values.staged, fresh);
  if (staged) {
    log("stage copy failed: " + staged->message);
    noteFailure(values, "无法复制新版本（" + staged->message + "），未安装");
    return false;
  }
  if (auto failure = replaceWindowsFile(fresh, values.current)) {
    log("replace failed: " + failure->message);
    noteFailure(values, "无法替换当前程序（" + failure->message + "），未安装新版本");
    return false;
  }
  (void)platform::removeFile(values.staged);
  log("replace successful");
  return true;
}

// Puts the backup back in place of a new build that failed; true when the old build is back.
bool rollBack(const updateHelperArguments& values, const helperLogger& log) {
  const std::string fresh = values.current + ".restore";
  MaybeError failure = copyExecutable(values.backup, fresh);
  if (!failure) failure = replaceWindowsFile(fresh, values.current);
  if (failure) {
    log("rollback failed: " + failure->message);
    return false;
  }
  log("rollback successful");
  return true;
}

}  // namespace

std::string helperCopyFileName(std::string_view newVersion) {
  return "HalcyraVarevoUpdater-v" + std::string(newVersion) + ".exe";
}

std::string backupFileName(std::string_view runningVersion) {
  return "HalcyraCodexVarevo-v" + std::string(runningVersion) + ".backup.exe";
}

std::string helperLogFileName(std::string_view newVersion) { return "update-v" + std::string(newVersion) + ".log"; }

replacementPlan planVarevoReplacement(std::string current, uint32_t parent, std::string staged, std::string sha256,
                                      std::string_view newVersion, std::string_view updatesDirectory) {
  replacementPlan plan;
  plan.parent = parent;
  plan.current = std::move(current);
  plan.helper = platform::joinPath(updatesDirectory, helperCopyFileName(newVersion));
  plan.staged = std::move(staged);
  plan.sha256 = std::move(sha256);
  plan.backup = platform::joinPath(updatesDirectory, backupFileName());
  plan.log = platform::joinPath(updatesDirectory, helperLogFileName(newVersion));
  return plan;
}

std::vector<std::string> helperCommandArguments(const replacementPlan& plan) {
  return {std::string(kApplyUpdateArgument), "--parent", std::to_string(plan.parent), "--current", plan.current,
          "--staged", plan.staged, "--sha256", plan.sha256, "--backup", plan.backup, "--log", plan.log};
}

MaybeError startReplacementHelper(const replacementPlan& plan) {
  if (auto failure = copyExecutable(plan.current, plan.helper)) return wrapError("创建更新助手失败：%w", *failure);
  platform::processOptions options;
  options.executable = plan.helper;
  options.arguments = helperCommandArguments(plan);
  options.hiddenWindow = true;
  options.detached = true;
  auto helper = platform::startProcess(options);
  if (!helper) return wrapError("启动 Varevo 更新程序失败：%w", helper.error());
  return std::nullopt;
}

MaybeError scheduleVarevoReplacement(const std::string& staged, const std::string& sha256,
                                     std::string_view newVersion, std::string_view updatesDirectory) {
  std::string current = platform::currentExecutablePath();
  if (current.empty()) return Error("executable: the path of the running program is unavailable");
  return startReplacementHelper(
      planVarevoReplacement(std::move(current), platform::currentProcessId(), staged, sha256, newVersion,
                            updatesDirectory));
}

updateHelperArguments readHelperArguments(const std::vector<std::string>& pairs) {
  updateHelperArguments values;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const std::string& name = pairs[i];
    const std::string& value = pairs[i + 1];
    if (name == "--parent") values.parent = value;
    if (name == "--current") values.current = value;
    if (name == "--staged") values.staged = value;
    if (name == "--sha256") values.sha256 = value;
    if (name == "--backup") values.backup = value;
    if (name == "--log") values.log = value;
  }
  return values;
}

uint32_t parseProcessId(std::string_view text) {
  uint32_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return id;
}

bool runUpdateHelperIfRequested(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front() != kApplyUpdateArgument) return false;
  auto values = readHelperArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  // A log that cannot be written loses its lines; the helper goes on all the same.
  helperLogger log = [path = values.log](std::string_view message) {
    (void)platform::appendFile(path, helperLogLine(platform::localTimeRFC3339(), message));
  };
  waitForWindowsProcess(parseProcessId(values.parent), kParentWait);
  log(formatText("installing staged=%s current=%s", values.staged.c_str(), values.current.c_str()));
  if (!installStagedExecutable(values, log)) {
    restartVarevo(values.current, log);
    return true;
  }
  auto failure = tryNewBuild(values.current, kNewBuildTrial, log);
  if (!failure) return true;
  noteFailure(values, *failure);
  // Should the old build not go back in place, its backup still runs where it lies.
  restartVarevo(rollBack(values, log) ? values.current : values.backup, log);
  return true;
}

void waitForWindowsProcess(uint32_t processId, std::chrono::milliseconds timeout) {
  if (processId == 0) return;
  (void)platform::waitForProcessExit(processId, timeout);
}

MaybeError copyFile(const std::string& source, const std::string& target) {
  auto input = platform::fileReader::open(source);
  if (!input) return input.error();
  std::string folder = platform::parentPath(target);
  if (!folder.empty()) {
    if (auto failure = platform::createDirectories(folder)) return failure;
  }
  auto output = platform::fileWriter::create(target);
  if (!output) return output.error();
  if (auto failure = copyAll(*input, *output)) return failure;
  return output->close();
}

MaybeError replaceWindowsFile(const std::string& source, const std::string& target) {
  return platform::renameFile(source, target);
}

std::string helperLogLine(std::string_view time, std::string_view message) {
  std::string line(time);
  line += ' ';
  line += message;
  line += "\r\n";
  return line;
}

void restartVarevo(const std::string& executable, const helperLogger& log) {
  platform::processOptions options;
  options.executable = executable;
  options.detached = true;
  auto restarted = platform::startProcess(options);
  if (!restarted) {
    log("restart failed: " + restarted.error().message);
    return;
  }
  log(formatText("restart successful pid=%u", restarted->id()));
}

std::optional<std::string> tryNewBuild(const std::string& executable, std::chrono::milliseconds trial,
                                       const helperLogger& log) {
  platform::processOptions options;
  options.executable = executable;
  options.detached = true;
  auto started = platform::startProcess(options);
  if (!started) {
    log("restart failed: " + started.error().message);
    return "新版本无法启动：" + started.error().message;
  }
  auto ended = started->waitFor(trial);
  if (ended && *ended != 0) {
    log(formatText("new build failed: exit code %d", *ended));
    return formatText("新版本启动后立即异常退出（退出码 %d）", *ended);
  }
  log("restart successful");
  return std::nullopt;
}

}  // namespace varevo
