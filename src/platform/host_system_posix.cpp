#include "platform/host_system.h"

namespace varevo::platform {

bool runningUnderWine() { return false; }

}  // namespace varevo::platform
