// The gateway's two Codex commands: configure-codex points the Codex command-line client's
// config.toml at the proxy, restore-codex takes that out again. Both print what they did.
#pragma once

#include <string>

#include "codexhost/codex_config.h"

namespace varevo {

// CODEX_HOME when set, else .codex in the home folder; backups in the application directory.
// Where LOCALAPPDATA is not set (outside Windows) that is HalcyraCodexVarevo in the user's
// configuration folder, not the shared temporary folder, since backups hold the user's file.
codexConfigFolders commandLineCodexFolders();

// Each prints the file written (or that nothing changed) on standard output and gives 0, or
// prints the error text on standard error and gives 1.
int configureCodexCommand(const std::string& baseURL, const std::string& model, const codexConfigFolders& folders);
int restoreCodexCommand(const codexConfigFolders& folders);

}  // namespace varevo
