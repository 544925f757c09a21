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

Result<std::vector<cdpTarget>> listCDPTargets(platform::httpClient& client, int port, std::chrono::milliseconds timeout) {
  platform::httpRequest request;
  request.url = formatText("http://127.0.0.1:%d/json/list", port);
  request.timeout = timeout;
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
  auto document = parseFirstJsonValue(*text);
  if (!document) return std::unexpected(document.error());
  return decodeTargets(*document);
}

bool isRendererTarget(const cdpTarget& target) {
  return !target.WebSocketDebuggerURL.empty() && (target.Type == "page" || target.Type == "webview") &&
         !target.URL.starts_with("devtools://");
}

}  // namespace varevo
