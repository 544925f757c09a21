// The target list of a DevTools or inspector endpoint (/json/list) and the rule that tells which
// targets are Codex's renderer pages.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/http_client.h"

namespace varevo {

struct cdpTarget {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string URL;
  std::string WebSocketDebuggerURL;
};

// Every caller lists with this time-out.
inline constexpr std::chrono::milliseconds kDevToolsListTimeout{1500};
inline constexpr size_t kMaxTargetListBytes = 2 * 1024 * 1024;

// GET http://127.0.0.1:PORT/json/list, decoded from at most 2 MiB of the body.
Result<std::vector<cdpTarget>> listCDPTargets(platform::httpClient& client, int port,
                                              std::chrono::milliseconds timeout = kDevToolsListTimeout,
                                              std::stop_token cancel = {});

// The browser endpoint's WebSocket address from GET http://127.0.0.1:PORT/json/version; empty
// when the endpoint names none (a Node inspector, an embedder without a browser target).
Result<std::string> browserSocketURL(platform::httpClient& client, int port, std::stop_token cancel = {});

// A page or webview with a WebSocket address that is not one of DevTools' own front-end pages.
bool isRendererTarget(const cdpTarget& target);

}  // namespace varevo
