// HalcyraCodexVarevo.exe: the window program, with the build's service origins.
#include <windows.h>

#include "app/main_window.h"

int main() {
  // Ends every background task with the process; nothing they hold needs an orderly shutdown.
  ExitProcess(static_cast<UINT>(varevo::runVarevo(varevo::serviceOrigins{})));
}
