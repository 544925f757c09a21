// HalcyraCodexVarevoTestHost.exe: the window program for the window tests. It is the program's
// own code; only its service origins come from the environment, so the tests reach loopback
// services alone, and it can start with an active proxy, as after a save-and-launch.
//   VAREVO_TEST_RELAY_ORIGIN, VAREVO_TEST_DISTRIBUTION_ORIGIN: the two origins;
//   VAREVO_TEST_PROXY_PORT: start the proxy on this loopback port before the window opens.
#include <windows.h>

#include <string>

#include "app/diagnostic_log.h"
#include "app/main_window.h"
#include "platform/environment.h"
#include "proxy/active_proxy.h"

int main() {
  using namespace varevo;
  serviceOrigins origins;
  if (auto relay = platform::lookupEnvironment("VAREVO_TEST_RELAY_ORIGIN")) origins.relay = *relay;
  if (auto index = platform::lookupEnvironment("VAREVO_TEST_DISTRIBUTION_ORIGIN")) origins.distribution = *index;
  if (auto port = platform::lookupEnvironment("VAREVO_TEST_PROXY_PORT")) {
    apiProxyOptions options;
    options.port = std::stoi(*port);
    if (!replaceAPIProxy(origins.relay + "/v1", "sk-test", diagnosticLog, options)) ExitProcess(2);
  }
  ExitProcess(static_cast<UINT>(runVarevo(origins)));
}
