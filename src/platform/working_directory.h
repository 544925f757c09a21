// The process's own working directory, which a launch changes for the time it starts Codex.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo::platform {

Result<std::string> currentDirectory();
// Affects every thread of the process.
MaybeError changeCurrentDirectory(std::string_view path);

}  // namespace varevo::platform
