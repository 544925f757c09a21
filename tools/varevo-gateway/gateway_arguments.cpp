#include "gateway_arguments.h"

#include <charconv>

namespace varevo {

namespace {

Result<int> listenPort(std::string_view address) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!address.starts_with(kHost)) return fail("--listen must be 127.0.0.1:PORT");
  std::string_view digits = address.substr(kHost.size());
  int port = -1;
  auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || problem != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535) {
    return fail("--listen must be 127.0.0.1:PORT with a port from 0 to 65535");
  }
  return port;
}

}  // namespace

Result<gatewayArguments> parseGatewayArguments(const std::vector<std::string>& arguments) {
  gatewayArguments parsed;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name != "--upstream" && name != "--listen") return fail("unknown argument " + name);
    if (i + 1 == arguments.size()) return fail(name + " needs a value");
    const std::string& value = arguments[++i];
    if (name == "--upstream") {
      parsed.upstream = value;
    } else {
      auto port = listenPort(value);
      if (!port) return std::unexpected(port.error());
      parsed.port = *port;
    }
  }
  if (parsed.upstream.empty()) return fail("--upstream is required");
  return parsed;
}

}  // namespace varevo
