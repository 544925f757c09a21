// POSIX shell: xdg-open from PATH, started on its own and not waited for.
#include <unistd.h>

#include "common/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace varevo::platform {

namespace {

std::string findOnPath(std::string_view program) {
  for (const auto& folder : splitString(getEnvironment("PATH"), ':')) {
    if (folder.empty()) continue;
    std::string candidate = joinPath(folder, program);
    if (::access(candidate.c_str(), X_OK) == 0 && fileExists(candidate)) return candidate;
  }
  return {};
}

}  // namespace

MaybeError shellOpen(std::string_view target) {
  if (!isOpenableLink(target)) return Error("open " + std::string(target) + ": not an http or https address");
  processOptions options;
  options.executable = findOnPath("xdg-open");
  if (options.executable.empty()) return Error("open " + std::string(target) + ": xdg-open not found");
  options.arguments = {std::string(target)};
  options.detached = true;
  auto started = startProcess(options);
  if (!started) return started.error();
  return std::nullopt;
}

}  // namespace varevo::platform
