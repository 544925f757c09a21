// The environment a child starts with: the current variables ("NAME=value") with the caller's
// changes applied.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varevo::platform {

// A change replaces the variable of that name, or removes it when its value is empty; new names
// go to the end. Windows compares names without regard to ASCII case; its hidden "=C:" entries
// keep their leading "=" as part of the name.
std::vector<std::string> mergedEnvironment(std::vector<std::string> current,
                                           const std::vector<std::pair<std::string, std::string>>& changes,
                                           bool namesIgnoreCase);

}  // namespace varevo::platform
