// HalcyraCodexVarevo.exe: the window program, with the build's service origins.
#include <windows.h>

#include "app/diagnostic_log.h"
#include "app/main_window.h"

int main() {
  int exitCode = varevo::runVarevo(varevo::serviceOrigins{});
  // Ends every background task with the process; nothing they hold needs an orderly shutdown
  // but the log, whose queued lines are written first.
  varevo::closeDiagnosticLog();
  ExitProcess(static_cast<UINT>(exitCode));
}
