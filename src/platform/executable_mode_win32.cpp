#include "platform/executable_mode.h"

namespace varevo::platform {

MaybeError makeOwnerExecutable(std::string_view) { return std::nullopt; }

}  // namespace varevo::platform
