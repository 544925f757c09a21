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
  // The exit code once the process ended within `timeout`, else nothing.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);

 private:
  uint32_t id_ = 0;
  intptr_t handle_ = -1;  // process handle on Windows; unused on POSIX
};

Result<process> startProcess(const processOptions& options);

struct processOutput {
  int exitCode = -1;
  std::string standardOutput;
};

// Runs to completion (or `timeout`, then ends it) and collects its standard output.
Result<processOutput> runProcess(const processOptions& options, std::chrono::milliseconds timeout);

// Full path of the running executable.
std::string currentExecutablePath();
uint32_t currentProcessId();

// Waits until the process with that id has ended; true when it did (or never existed).
bool waitForProcessExit(uint32_t processId, std::chrono::milliseconds timeout);

// Ends every process whose image name is `imageName` ("Codex.exe"), with its process tree.
MaybeError endProcessesByImageName(const std::string& imageName);

// The Windows command line for an argument list (CommandLineToArgvW quoting rules).
std::string windowsCommandLine(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace varevo::platform
