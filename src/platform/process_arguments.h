// The arguments the running process was started with, after its program name, in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace varevo::platform {

// Windows: the command line as CommandLineToArgvW reads it. POSIX: /proc/self/cmdline.
std::vector<std::string> processArguments();

}  // namespace varevo::platform
