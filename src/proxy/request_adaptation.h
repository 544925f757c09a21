// Request adaptation: Responses requests are smart-routed when they ask for "halcyra-auto",
// marked with the internal X-Halcyra- headers, and rewritten for model families that speak
// another protocol (Gemini text through chat completions, Grok image and video generation,
// Gemini image models through generate-content).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/logger.h"
#include "proxy/proxy_request.h"
#include "routing/route_memory.h"
#include "routing/smart_router.h"

namespace varevo {

// Bodies longer than this are forwarded whole and unadapted.
inline constexpr size_t kMaxAdaptedRequestBytes = 64 * 1024 * 1024;

struct requestAdaptation {
  std::string path;      // where the request goes; the incoming path when not adapted
  std::string protocol;  // "chat", "image", "video", "gemini-image", or empty for Responses
};

// Adapts a POST to a path ending in "/responses" in place (body and headers); every other request
// is left alone. Never fails: a body that cannot be used goes out as it came. `logger`, `memory`
// and `router` may be absent; without a router, rule routing on the built-in policy decides.
requestAdaptation adaptResponsesRequestWithRouter(proxyRequest& request, std::string_view path,
                                                  const Logger& logger, smartRouteMemory* memory,
                                                  const dynamicSmartRouter* router);

// Makes `bytes` the request body, re-sendable, with "Content-Type: application/json" and no
// "Content-Length" header (the client counts the bytes).
void replaceRequestBody(proxyRequest& request, std::string bytes);

// The streaming chat-completions body for a decoded Responses body (usage in the last chunk),
// with the sampling, reasoning and tool settings chat completions can express.
Json responsesToChatRequest(const Json& body);
// Chat message content for a Responses content value: a string, or a list of text and image
// parts; nothing when no part remains.
std::optional<Json> chatContent(const Json& content);
// The plain prompt text of a Responses input.
std::string responsesPrompt(const Json& input);
// Whether a lower-cased model name is a Gemini image model: "imagen", or "gemini" and "image".
bool isGeminiImageModelName(std::string_view lowerName);

}  // namespace varevo
