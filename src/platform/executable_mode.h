// Making a copied program runnable: POSIX files are written without execute permission, Windows
// runs any .exe the user may read.
#pragma once

#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// POSIX: mode 0700. Windows: nothing to do.
MaybeError makeOwnerExecutable(std::string_view path);

}  // namespace varevo::platform
