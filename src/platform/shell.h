// The desktop shell: opening a link with the user's default program.
#pragma once

#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// ShellExecuteW "open" on Windows; xdg-open elsewhere.
MaybeError shellOpen(std::string_view target);

}  // namespace varevo::platform
