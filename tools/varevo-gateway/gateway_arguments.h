// The command line of varevo-gateway: running the proxy, pointing the Codex command-line client's
// config.toml at it and taking that out again, and the usage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/build_constants.h"
#include "common/error.h"

namespace varevo {

enum class gatewayCommand { serve, configureCodex, restoreCodex, help };

inline constexpr std::string_view kDefaultCodexBaseURL = "http://127.0.0.1:9230/v1";

struct gatewayArguments {
  gatewayCommand command = gatewayCommand::serve;
  std::string upstream;   // serve
  int port = kProxyPort;  // serve; 0: any free port
  std::string model;      // configure-codex
  std::string baseURL = std::string(kDefaultCodexBaseURL);  // configure-codex
};

inline constexpr const char* kGatewayUsage =
    "usage: varevo-gateway --upstream URL [--listen 127.0.0.1:PORT]\n"
    "       varevo-gateway configure-codex --model MODEL [--base-url URL]\n"
    "       varevo-gateway restore-codex\n"
    "       varevo-gateway --help\n"
    "\n"
    "  --upstream URL        run the local proxy toward URL; the key comes from HALCYRA_API_KEY\n"
    "  --listen ADDRESS      where the proxy listens (127.0.0.1 only; default 127.0.0.1:9230)\n"
    "  configure-codex       point Codex's config.toml (in CODEX_HOME, else ~/.codex) at the proxy\n"
    "  --model MODEL         the model Codex uses by default\n"
    "  --base-url URL        the proxy's API base (default http://127.0.0.1:9230/v1)\n"
    "  restore-codex         take that configuration out of config.toml again\n";

// The proxy listens on the loopback interface only, so --listen names 127.0.0.1 and a port.
// "--help" anywhere asks for the usage.
Result<gatewayArguments> parseGatewayArguments(const std::vector<std::string>& arguments);

}  // namespace varevo
