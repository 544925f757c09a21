// The program's entry after the process starts: the update-helper check, the settings, the main
// window and its message loop.
#pragma once

#include "app/service_origins.h"

namespace varevo {

// Runs the Varevo until its window is destroyed; the result is the process's exit code.
int runVarevo(const serviceOrigins& origins);

}  // namespace varevo
