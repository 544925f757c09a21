// The system programs Codex discovery and launch rely on, which differ between Windows
// (powershell.exe and taskkill.exe from the system folder) and other systems.
#pragma once

#include <string>

namespace varevo {

// Ends every process of that image name with its process tree and waits until that is done.
// Failures (also "nothing running") are ignored.
void stopCodexProcesses(const std::string& imageName);

}  // namespace varevo
