// HalcyraCodexVarevoTestHost.exe: the window program for the window tests. It is the program's
// own code; only its service origins come from the environment, so the tests reach loopback
// services alone, and it can start with an active proxy, as after a save-and-launch.
//   VAREVO_TEST_RELAY_ORIGIN, VAREVO_TEST_DISTRIBUTION_ORIGIN: the two origins;
//   VAREVO_TEST_TRUSTED_ROOTS: a PEM file of roots the update client trusts in place of the
//     system's, for an HTTPS distribution host on loopback;
//   VAREVO_TEST_PROXY_PORT: start the proxy on this loopback port before the window opens.
// Its update helper inherits this environment, so the helper check comes before all of it.
#include <windows.h>

#include <string>

#include "app/diagnostic_log.h"
#include "app/main_window.h"
#include "app/update_hooks.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "proxy/active_proxy.h"

namespace {

constexpr size_t kMaxRootsBytes = 1 << 20;

}  // namespace

int main() {
  using namespace varevo;
  if (runUpdateHelperIfRequested()) ExitProcess(0);
  serviceOrigins origins;
  if (auto relay = platform::lookupEnvironment("VAREVO_TEST_RELAY_ORIGIN")) origins.relay = *relay;
  if (auto index = platform::lookupEnvironment("VAREVO_TEST_DISTRIBUTION_ORIGIN")) origins.distribution = *index;
  if (auto roots = platform::lookupEnvironment("VAREVO_TEST_TRUSTED_ROOTS")) {
    auto pem = platform::readFile(*roots, kMaxRootsBytes);
    if (!pem) ExitProcess(2);
    origins.trustedRootsPem = *pem;
  }
  if (auto port = platform::lookupEnvironment("VAREVO_TEST_PROXY_PORT")) {
    apiProxyOptions options;
    options.port = std::stoi(*port);
    if (!replaceAPIProxy(origins.relay + "/v1", "sk-test", diagnosticLog, options)) ExitProcess(2);
  }
  int exitCode = runVarevo(origins);
  closeDiagnosticLog();
  ExitProcess(static_cast<UINT>(exitCode));
}
