#include "app/application_directory.h"

#include "platform/environment.h"
#include "platform/files.h"

namespace varevo {

namespace {
constexpr const char* kFolderName = "HalcyraCodexVarevo";
}

std::string applicationDirectory() {
  std::string base = platform::getEnvironment("LOCALAPPDATA");
  if (base.empty()) base = platform::tempDirectory();
  return platform::joinPath(base, kFolderName);
}

std::string diagnosticLogPath() { return platform::joinPath(applicationDirectory(), "varevo.log"); }

}  // namespace varevo
