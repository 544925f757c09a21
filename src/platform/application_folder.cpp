#include "platform/application_folder.h"

#include "common/text.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace varevo::platform {

std::string applicationDirectory() {
  std::string base = getEnvironment("LOCALAPPDATA");
  if (base.empty()) base = tempDirectory();
  return joinPath(base, kApplicationFolderName);
}

std::string applicationDataDirectory() {
  std::string base(trimSpace(getEnvironment("LOCALAPPDATA")));
  if (base.empty()) base = userConfigDirectory().value_or("");
  if (base.empty()) base = tempDirectory();
  return joinPath(base, kApplicationFolderName);
}

}  // namespace varevo::platform
