// The per-user application folder %LOCALAPPDATA%\HalcyraCodexVarevo and the files kept in it.
#pragma once

#include <string>

#include "platform/application_folder.h"

namespace varevo {

using platform::applicationDirectory;

// "varevo.log" inside the application folder.
std::string diagnosticLogPath();

}  // namespace varevo
