// The per-user application folder %LOCALAPPDATA%\HalcyraCodexVarevo and the files kept in it.
#pragma once

#include <string>

namespace varevo {

// LOCALAPPDATA (unchanged) joined with "HalcyraCodexVarevo"; the temporary folder instead when
// the variable is empty. Creates nothing.
std::string applicationDirectory();

// "varevo.log" inside the application folder.
std::string diagnosticLogPath();

}  // namespace varevo
