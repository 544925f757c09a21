// Other systems: processes end through the platform, and there is no package query.
#include "codexhost/codex_launch.h"
#include "codexhost/codex_processes.h"
#include "platform/processes.h"

namespace varevo {

std::string defaultPowerShellPath() { return ""; }

void stopCodexProcesses(const std::string& imageName) { (void)platform::endProcessesByImageName(imageName); }

}  // namespace varevo
