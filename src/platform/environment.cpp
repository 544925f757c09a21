#include "platform/environment.h"

namespace varevo::platform {

std::string getEnvironment(std::string_view name) { return lookupEnvironment(name).value_or(""); }

}  // namespace varevo::platform
