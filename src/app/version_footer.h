// The line at the foot of the main window that names the update source and this build's version.
#pragma once

#include <string>

namespace varevo {

std::string versionFooterText();

}  // namespace varevo
