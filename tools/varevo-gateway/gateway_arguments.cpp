#include "gateway_arguments.h"

#include <algorithm>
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

// The options a command takes, each with a value.
std::vector<std::string_view> optionsOf(gatewayCommand command) {
  switch (command) {
    case gatewayCommand::serve: return {"--upstream", "--listen"};
    case gatewayCommand::configureCodex: return {"--model", "--base-url"};
    default: return {};
  }
}

MaybeError take(gatewayArguments& parsed, std::string_view name, const std::string& value) {
  if (name == "--upstream") parsed.upstream = value;
  if (name == "--model") parsed.model = value;
  if (name == "--base-url") parsed.baseURL = value;
  if (name == "--listen") {
    auto port = listenPort(value);
    if (!port) return port.error();
    parsed.port = *port;
  }
  return std::nullopt;
}

}  // namespace

Result<gatewayArguments> parseGatewayArguments(const std::vector<std::string>& arguments) {
  gatewayArguments parsed;
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    parsed.command = gatewayCommand::help;
    return parsed;
  }
  size_t first = 0;
  if (!arguments.empty() && arguments[0] == "configure-codex") parsed.command = gatewayCommand::configureCodex;
  if (!arguments.empty() && arguments[0] == "restore-codex") parsed.command = gatewayCommand::restoreCodex;
  if (parsed.command != gatewayCommand::serve) first = 1;
  auto options = optionsOf(parsed.command);
  for (size_t i = first; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (std::find(options.begin(), options.end(), name) == options.end()) return fail("unknown argument " + name);
    if (i + 1 == arguments.size()) return fail(name + " needs a value");
    if (auto error = take(parsed, name, arguments[++i])) return std::unexpected(*error);
  }
  if (parsed.command == gatewayCommand::serve && parsed.upstream.empty()) return fail("--upstream is required");
  if (parsed.command == gatewayCommand::configureCodex && parsed.model.empty()) return fail("--model is required");
  return parsed;
}

}  // namespace varevo
