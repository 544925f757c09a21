// Replacing the running executable: the Varevo copies itself to a helper in the updates folder
// and starts it with --apply-update; the helper waits for the Varevo to end, checks the staged
// executable's SHA-256 again, backs the Varevo up, moves the staged executable into its place and
// starts it, logging each step. A new build that cannot start, or fails within a few seconds, is
// replaced by the backup again, and the old build starts with a notice saying why.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_constants.h"
#include "common/error.h"

namespace varevo {

inline constexpr std::string_view kApplyUpdateArgument = "--apply-update";
inline constexpr std::chrono::milliseconds kParentWait = std::chrono::seconds(60);
// How long a freshly installed build must keep running (or end without failure) to be kept.
inline constexpr std::chrono::milliseconds kNewBuildTrial = std::chrono::seconds(8);

// "HalcyraVarevoUpdater-v" + new version + ".exe".
std::string helperCopyFileName(std::string_view newVersion);
// "HalcyraCodexVarevo-v" + running version + ".backup.exe".
std::string backupFileName(std::string_view runningVersion = kVersion);
// "update-v" + new version + ".log".
std::string helperLogFileName(std::string_view newVersion);

// Everything the helper is told on its command line, and the helper copy that runs it.
struct replacementPlan {
  uint32_t parent = 0;  // the Varevo process to wait for
  std::string current;  // the executable to replace
  std::string helper;   // the copy of `current` that runs as the helper
  std::string staged;   // the verified new executable
  std::string sha256;   // its SHA-256 as the update index gave it, checked again before the copy
  std::string backup;
  std::string log;
};

replacementPlan planVarevoReplacement(std::string current, uint32_t parent, std::string staged, std::string sha256,
                                      std::string_view newVersion, std::string_view updatesDirectory);

// "--apply-update" and the six name/value pairs.
std::vector<std::string> helperCommandArguments(const replacementPlan& plan);

// Copies plan.current to plan.helper and starts it hidden and detached, without waiting.
MaybeError startReplacementHelper(const replacementPlan& plan);

// The plan for the running executable and process, started.
MaybeError scheduleVarevoReplacement(const std::string& staged, const std::string& sha256,
                                     std::string_view newVersion, std::string_view updatesDirectory);

// The helper's values by name; unknown names are ignored.
struct updateHelperArguments {
  std::string parent, current, staged, sha256, backup, log;
};

// Name/value pairs: a later pair of the same name wins, a trailing name without a value is
// ignored, a missing value reads as empty.
updateHelperArguments readHelperArguments(const std::vector<std::string>& pairs);

// An unsigned 32-bit decimal number; 0 when the text is not one.
uint32_t parseProcessId(std::string_view text);

// `arguments` are the process's arguments after the program name. False unless the first one is
// exactly "--apply-update"; otherwise runs the helper to its end and gives true.
bool runUpdateHelperIfRequested(const std::vector<std::string>& arguments);

// Waits until the process has ended or the time has passed; an id of 0, or a process that can
// no longer be opened, is not waited for.
void waitForWindowsProcess(uint32_t processId, std::chrono::milliseconds timeout);

// Copies every byte, creating the target's folder when missing.
MaybeError copyFile(const std::string& source, const std::string& target);

// Moves `source` over `target` (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
// on Windows, rename on POSIX).
MaybeError replaceWindowsFile(const std::string& source, const std::string& target);

using helperLogger = std::function<void(std::string_view message)>;

// The local time to the second with its offset, one space, the message, CR LF.
std::string helperLogLine(std::string_view time, std::string_view message);

// Starts `executable` with no arguments, detached, without waiting; logs the outcome and the
// process id.
void restartVarevo(const std::string& executable, const helperLogger& log);

// Starts the freshly installed `executable` detached and watches it for `trial`: the reason in
// one line (Chinese, for the user) when it cannot start or ends with a failure meanwhile.
std::optional<std::string> tryNewBuild(const std::string& executable, std::chrono::milliseconds trial,
                                       const helperLogger& log);

}  // namespace varevo
