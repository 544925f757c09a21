#include "devtools/cdp_targets.h"

#include "common/format.h"
#include "common/json_fields.h"

namespace varevo {

namespace {

Result<std::vector<cdpTarget>> decodeTargets(const Json& document) {
  std::vector<cdpTarget> targets;
  if (document.is_null()) return targets;
  if (!document.is_array()) {
    return std::unexpected(recordTypeError(document, "a target list"));
  }
  for (const auto& entry : document) {
    cdpTarget target;
    if (entry.is_object()) {
      for (auto [key, field] : {std::pair{"id", &target.ID}, {"type", &target.Type}, {"title", &target.Title},
                                {"url", &target.URL}, {"webSocketDebuggerUrl", &target.WebSocketDebuggerURL}}) {
        if (auto error = decodeMember(entry, key, *field)) return std::unexpected(*error);
      }
    } else if (!entry.is_null()) {
      return std::unexpected(recordTypeError(entry, "a target"));
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

}  // namespace

namespace {

// The decoded JSON document that GET http://127.0.0.1:PORT + path answers with status 200.
Result<Json> fetchEndpointDocument(platform::httpClient& client, int port, std::string_view path,
                                   std::chrono::milliseconds timeout, std::stop_token cancel) {
  platform::httpRequest request;
  request.url = formatText("http://127.0.0.1:%d", port) + std::string(path);
  request.timeout = timeout;
  request.cancel = std::move(cancel);
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(response.error());
  auto body = std::move(response->body);
  if (response->status != 200) {
    body->close();
    return fail(formatText("DevTools HTTP %d", response->status));
  }
  auto text = platform::readUpTo(*body, kMaxTargetListBytes);
  body->close();
  if (!text) return std::unexpected(text.error());
  return parseFirstJsonValue(*text);
}

}  // namespace

Result<std::vector<cdpTarget>> listCDPTargets(platform::httpClient& client, int port, std::chrono::milliseconds timeout,
                                              std::stop_token cancel) {
  auto document = fetchEndpointDocument(client, port, "/json/list", timeout, std::move(cancel));
  if (!document) return std::unexpected(document.error());
  return decodeTargets(*document);
}

Result<std::string> browserSocketURL(platform::httpClient& client, int port, std::stop_token cancel) {
  auto document = fetchEndpointDocument(client, port, "/json/version", kDevToolsListTimeout, std::move(cancel));
  if (!document) return std::unexpected(document.error());
  const Json* url = document->is_object() ? findMember(*document, "webSocketDebuggerUrl") : nullptr;
  return url && url->is_string() ? url->get<std::string>() : std::string();
}

bool isRendererTarget(const cdpTarget& target) {
  return !target.WebSocketDebuggerURL.empty() && (target.Type == "page" || target.Type == "webview") &&
         !target.URL.starts_with("devtools://");
}

}  // namespace varevo
