// Starting, waiting for and ending processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace varevo::platform {

struct processOptions {
  std::string executable;              // full path
  std::vector<std::string> arguments;  // without the executable; quoted for Windows as needed
  // Variables set on top of the current environment (an empty value removes the variable).
  std::vector<std::pair<std::string, std::string>> environment;
  std::string workingDirectory;  // empty: the caller's
  bool hiddenWindow = false;     // CREATE_NO_WINDOW / SW_HIDE
  bool detached = false;         // DETACHED_PROCESS; on POSIX a new session
};

class process {
 public:
  process() = default;
  process(uint32_t id, intptr_t handle) : id_(id), handle_(handle) {}
  process(process&& other) noexcept;
  process& operator=(process&& other) noexcept;
  ~process();

  uint32_t id() const { return id_; }
  // The exit code once the process ended within `timeout`, else nothing. On POSIX a process
  // ended by a signal gives -1.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);

 private:
  uint32_t id_ = 0;
  // Windows: the process handle. POSIX: the id while the child still has to be reaped, else -1;
  // a child not waited for is reaped in the background once this object goes.
  intptr_t handle_ = -1;
  std::optional<int> exitCode_;
};

Result<process> startProcess(const processOptions& options);

struct processOutput {
  int exitCode = -1;
  std::string standardOutput;
};

// Standard output beyond this ends the process and fails the run.
inline constexpr size_t kProcessOutputCap = 16 << 20;

// Runs to completion and collects its standard output (standard input and error are the null
// device). A process still running after `timeout` is ended and the run fails with kind timeout.
Result<processOutput> runProcess(const processOptions& options, std::chrono::milliseconds timeout);

// Full path of the running executable.
std::string currentExecutablePath();
uint32_t currentProcessId();

// Waits until the process with that id has ended; true when it did (or never existed).
bool waitForProcessExit(uint32_t processId, std::chrono::milliseconds timeout);

// Ends every process whose image name is `imageName` ("Codex.exe"), with its process tree.
// Windows terminates them (case-insensitive names); POSIX sends SIGTERM to processes whose
// executable's file name or /proc comm is the name.
MaybeError endProcessesByImageName(const std::string& imageName);

// The Windows command line for an argument list (CommandLineToArgvW quoting rules).
std::string windowsCommandLine(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace varevo::platform
