// Response adaptation: an answer of an adapted protocol (chat completions, image or video
// generation, Gemini generate-content) or an upstream error becomes the synthetic Responses
// event stream that Codex expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/logger.h"
#include "images/image_store.h"
#include "platform/http_client.h"
#include "proxy/chat_stream_converter.h"
#include "proxy/proxy_request.h"
#include "proxy/synthetic_sse.h"

namespace varevo {

// Most bytes of an upstream answer read for adaptation.
inline constexpr size_t kMaxAdaptedBodyBytes = 64 * 1024 * 1024;

// A chat answer that is an event stream is converted as it arrives (the request asked for a
// stream); a failure part-way ends it with "response.failed" and logs "proxy.stream_failed".
// Any other answer: reads the whole answer (at most 64 MiB) and replaces status, headers and body by the synthetic
// stream. `protocol` is the request's X-Halcyra-Protocol, or "native-error" for an upstream error;
// `request` is the one that produced the answer (its X-Halcyra-Model and -Family name the model in
// texts). A success body that is not a JSON object is passed on unchanged. Returned as failures:
// an upstream body that cannot be read, and a success answer that says it is JSON and does not
// parse (cut or broken on the way). `store` and `logger` may be absent.
MaybeError adaptCompatibilityResponse(platform::httpResponse& response, const proxyRequest& request,
                                      std::string_view protocol, imageStore* store, const Logger& logger);

// Makes `bytes` the answer body, with a Content-Length that matches them.
void replaceResponseBody(platform::httpResponse& response, std::string bytes);

// The first choice's message content: a string as it is, or the trimmed texts of a list of parts
// joined with line feeds.
std::string chatResponseText(const Json& body);
// The first choice's tool calls (call id, function name, arguments).
std::vector<syntheticToolCall> chatResponseToolCalls(const Json& body);
// The whole chat answer as a synthetic answer: reasoning, text, tool calls, token counts and
// whether it stopped short ("length", "content_filter").
syntheticAnswer chatResponseAnswer(const Json& body);

// "视频任务已提交。" with the task's id and status when there is an id.
std::string videoResponseText(const Json& body);
// What the compatibility transport did before the answer came, so that a text mentions a retry or
// a fallback model only when there was one.
struct compatibilityAttempts {
  bool retried = false;   // the request was sent again after the upstream's concurrency refusal
  bool fellBack = false;  // the smart-route fallback model was asked
};

// The Chinese explanation of an upstream refusal, by status, family and markers in the body.
std::string compatibilityErrorMessage(std::string_view family, std::string_view model, int status,
                                      std::string_view body, compatibilityAttempts attempts = {});

// "proxy.stream_failed" with "path=%s model=%s bytes=%d cause=%s": a stream to Codex that failed
// part-way, after `bytesSent` bytes.
void logStreamFailure(const Logger& logger, const proxyRequest& request, size_t bytesSent, std::string_view cause);

}  // namespace varevo
