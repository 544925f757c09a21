// Windows: taskkill.exe and powershell.exe are taken from the system folder by full path, never
// looked up beside the program or in the working directory.
#include "codexhost/codex_launch.h"
#include "codexhost/codex_processes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace varevo {

namespace {

constexpr std::chrono::seconds kTaskkillLimit{60};

std::string systemFolder() {
  std::string root = platform::getEnvironment("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  return platform::joinPath(root, "System32");
}

}  // namespace

std::string defaultPowerShellPath() {
  return platform::joinPath(systemFolder(), "WindowsPowerShell\\v1.0\\powershell.exe");
}

void stopCodexProcesses(const std::string& imageName) {
  platform::processOptions taskkill;
  taskkill.executable = platform::joinPath(systemFolder(), "taskkill.exe");
  taskkill.arguments = {"/F", "/T", "/IM", imageName};
  taskkill.hiddenWindow = true;
  (void)platform::runProcess(taskkill, kTaskkillLimit);
}

}  // namespace varevo
