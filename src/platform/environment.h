// Environment variables and the user's standard folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// The variable's value; empty when unset.
std::string getEnvironment(std::string_view name);
std::optional<std::string> lookupEnvironment(std::string_view name);
MaybeError setEnvironment(std::string_view name, std::string_view value);

// The system's temporary folder (GetTempPathW / TMPDIR or /tmp), without a trailing separator.
std::string tempDirectory();
// USERPROFILE on Windows, HOME elsewhere.
Result<std::string> homeDirectory();
// %APPDATA% on Windows, XDG_CONFIG_HOME or ~/.config elsewhere.
Result<std::string> userConfigDirectory();

}  // namespace varevo::platform
