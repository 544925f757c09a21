// The per-user folder "HalcyraCodexVarevo" under %LOCALAPPDATA%, where the program keeps its
// settings, log, images, routing policy cache and updates. Nothing here creates it.
#pragma once

#include <string>
#include <string_view>

namespace varevo::platform {

inline constexpr std::string_view kApplicationFolderName = "HalcyraCodexVarevo";

// The window program's folder: LOCALAPPDATA (unchanged) joined with the folder name; the
// temporary folder instead when the variable is empty.
std::string applicationDirectory();

// The folder of the proxy's data (images, routing policy cache) and of the command-line tools:
// LOCALAPPDATA (trimmed), else the user configuration folder, else the temporary folder, joined
// with the folder name.
std::string applicationDataDirectory();

}  // namespace varevo::platform
