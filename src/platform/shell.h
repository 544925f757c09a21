// The desktop shell: opening a link with the user's default program.
#pragma once

#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// Opens an http or https address (ShellExecuteW "open" on Windows; xdg-open elsewhere). Anything
// else is refused: the shell would run a program path or open a local file just as readily.
MaybeError shellOpen(std::string_view target);

// Whether shellOpen takes the target: an http(s) address without control characters.
bool isOpenableLink(std::string_view target);

}  // namespace varevo::platform
