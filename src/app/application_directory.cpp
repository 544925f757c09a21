#include "app/application_directory.h"

#include "platform/files.h"

namespace varevo {

std::string diagnosticLogPath() { return platform::joinPath(applicationDirectory(), "varevo.log"); }

}  // namespace varevo
