// varevo-gateway: runs one local proxy in the foreground, for the Codex command-line client on
// any system, for benchmarks and for manual testing; and points that client's config.toml at it.
//
//   HALCYRA_API_KEY=... varevo-gateway --upstream https://relay.example/v1 [--listen 127.0.0.1:9230]
//   varevo-gateway configure-codex --model MODEL [--base-url URL]
//   varevo-gateway restore-codex
//
// The key comes from the environment only, never from the command line, where other users of the
// machine could read it. Events go to the diagnostic log. SIGINT (Ctrl-C) or SIGTERM closes the
// proxy and ends the program.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/diagnostic_log.h"
#include "codex_commands.h"
#include "gateway_arguments.h"
#include "platform/environment.h"
#include "proxy/api_proxy.h"

namespace {

// Lock-free, so the signal handler may set it.
std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested.store(true); }

void installStopHandlers() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
#ifdef SIGBREAK
  std::signal(SIGBREAK, requestStop);
#endif
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int serve(const varevo::gatewayArguments& arguments) {
  installStopHandlers();
  std::string key = varevo::platform::getEnvironment("HALCYRA_API_KEY");
  if (key.empty()) {
    std::fprintf(stderr, "varevo-gateway: HALCYRA_API_KEY is empty or not set; requests go upstream without a key\n");
  }
  auto proxy = varevo::startAPIProxy(arguments.upstream, key, varevo::diagnosticLog,
                                     varevo::apiProxyOptions{.port = arguments.port});
  if (!proxy) {
    std::fprintf(stderr, "varevo-gateway: %s\n", proxy.error().message.c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*proxy)->origin().c_str());
  std::fflush(stdout);
  while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*proxy)->close();
  varevo::closeDiagnosticLog();
  return 0;
}

// glibc gives new threads malloc arenas of their own, up to eight per core, and the proxy runs a
// thread per connection: every open stream would keep the touched pages of an arena of its own.
// Two shared arenas make an idle stream cheaper at no measurable cost at the proxy's concurrency.
void shareMallocArenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = varevo::parseGatewayArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments) {
    std::fprintf(stderr, "varevo-gateway: %s\n%s", arguments.error().message.c_str(), varevo::kGatewayUsage);
    return 2;
  }
  switch (arguments->command) {
    case varevo::gatewayCommand::help:
      std::printf("%s", varevo::kGatewayUsage);
      return 0;
    case varevo::gatewayCommand::configureCodex:
      return varevo::configureCodexCommand(arguments->baseURL, arguments->model, varevo::commandLineCodexFolders());
    case varevo::gatewayCommand::restoreCodex:
      return varevo::restoreCodexCommand(varevo::commandLineCodexFolders());
    case varevo::gatewayCommand::serve:
      break;
  }
  shareMallocArenas();
  return serve(*arguments);
}
