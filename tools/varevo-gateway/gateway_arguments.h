// The command line of varevo-gateway: "--upstream URL [--listen 127.0.0.1:PORT]".
#pragma once

#include <string>
#include <vector>

#include "common/build_constants.h"
#include "common/error.h"

namespace varevo {

struct gatewayArguments {
  std::string upstream;
  int port = kProxyPort;  // 0: any free port
};

inline constexpr const char* kGatewayUsage = "usage: varevo-gateway --upstream URL [--listen 127.0.0.1:PORT]";

// The proxy listens on the loopback interface only, so --listen names 127.0.0.1 and a port.
Result<gatewayArguments> parseGatewayArguments(const std::vector<std::string>& arguments);

}  // namespace varevo
