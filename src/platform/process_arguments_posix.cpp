#include "platform/process_arguments.h"

#include "platform/files.h"

namespace varevo::platform {

std::vector<std::string> processArguments() {
  auto text = readFile("/proc/self/cmdline", 1 << 20);
  if (!text) return {};
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    arguments.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace varevo::platform
