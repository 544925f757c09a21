#include "proxy/response_adaptation.h"

#include "common/format.h"
#include "common/log_body.h"
#include "common/text.h"
#include "images/image_capture.h"
#include "proxy/chat_stream_body.h"
#include "proxy/prefixed_body_reader.h"

namespace varevo {

namespace {

constexpr std::string_view kImageShownText = "图片已生成，并显示在当前对话中。";
constexpr std::string_view kNoTextShownText = "模型已返回响应，但没有可显示的文本。";

std::string headerOrEmpty(const platform::headerList& headers, std::string_view name) {
  return headers.get(name).value_or("");
}

const Json* firstChoiceMessage(const Json& body) {
  if (!body.is_object()) return nullptr;
  auto choices = body.find("choices");
  if (choices == body.end() || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = choices->front();
  if (!first.is_object()) return nullptr;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return nullptr;
  return &*message;
}

std::string stringOrEmpty(const Json& object, std::string_view name) {
  return stringMember(object, name).value_or("");
}

std::string toolArguments(const Json& function) {
  auto arguments = function.find("arguments");
  if (arguments == function.end() || arguments->is_null()) return "";
  if (arguments->is_string()) return arguments->get<std::string>();
  return encodeJsonHtmlSafe(*arguments);
}

std::string adaptedText(const Json& body, std::string_view protocol) {
  if (protocol == "image" || protocol == "gemini-image" || !extractImageSources(body).empty()) {
    return std::string(kImageShownText);
  }
  if (protocol == "video") return videoResponseText(body);
  return chatResponseText(body);
}

void replaceWithStreamBody(platform::httpResponse& response, std::unique_ptr<platform::bodyReader> body) {
  response.status = 200;
  response.headers.set("Content-Type", "text/event-stream; charset=utf-8");
  response.headers.set("Cache-Control", "no-cache");
  response.headers.remove("Content-Encoding");
  response.headers.remove("Content-Length");
  response.headers.remove("Transfer-Encoding");
  response.body = std::move(body);
}

void replaceWithStream(platform::httpResponse& response, std::string stream) {
  replaceWithStreamBody(response, platform::stringBodyReader(std::move(stream)));
}

// What a failure report needs of the request: its path and model, not its body.
proxyRequest failureContext(const proxyRequest& request) {
  proxyRequest out;
  out.path = request.path;
  out.headers.set("X-Halcyra-Model", headerOrEmpty(request.headers, "X-Halcyra-Model"));
  return out;
}

void streamChatAnswer(platform::httpResponse& response, const proxyRequest& request, const Logger& logger) {
  std::string model = headerOrEmpty(request.headers, "X-Halcyra-Model");
  auto report = [logger, request = failureContext(request)](size_t bytesSent, std::string_view cause) {
    logStreamFailure(logger, request, bytesSent, cause);
  };
  replaceWithStreamBody(response, newChatStreamBody(std::move(response.body), model, request.cancel, report));
}

bool isEventStream(const platform::httpResponse& response) {
  return containsIgnoreCaseAscii(headerOrEmpty(response.headers, "Content-Type"), "text/event-stream");
}

MaybeError adaptSuccess(platform::httpResponse& response, std::string bytes, std::string_view protocol,
                        imageStore* store, const Logger& logger) {
  std::string contentType = headerOrEmpty(response.headers, "Content-Type");
  captureResponseImages(bytes, contentType, store);
  auto body = parseJson(bytes);
  if (!body && containsIgnoreCaseAscii(contentType, "json")) {
    // An answer that says it is JSON and does not parse was cut or broken on the way.
    return Error("上游的 JSON 回答不完整：" + body.error().message);
  }
  if (!body || !body->is_object()) {
    replaceResponseBody(response, std::move(bytes));
    return std::nullopt;
  }
  std::string model = stringOrEmpty(*body, "model");
  syntheticAnswer answer;
  if (protocol == "chat" && extractImageSources(*body).empty()) {
    answer = chatResponseAnswer(*body);
  } else {
    answer.text = adaptedText(*body, protocol);
  }
  if (answer.text.empty() && answer.toolCalls.empty()) answer.text = kNoTextShownText;
  replaceWithStream(response, syntheticResponsesSSE(model, answer));
  logEvent(logger, "protocol.response_converted",
           formatText("protocol=%.*s bytes=%zu", static_cast<int>(protocol.size()), protocol.data(), bytes.size()));
  return std::nullopt;
}

void adaptFailure(platform::httpResponse& response, const std::string& bytes, const proxyRequest& request,
                  std::string_view protocol, const Logger& logger) {
  logEvent(logger, "protocol.upstream_error",
           formatText("protocol=%.*s status=%d body=%s", static_cast<int>(protocol.size()), protocol.data(),
                      response.status, safeLogBody(bytes).c_str()));
  std::string model = headerOrEmpty(request.headers, "X-Halcyra-Model");
  std::string text = compatibilityErrorMessage(headerOrEmpty(request.headers, "X-Halcyra-Family"), model,
                                               response.status, bytes, {request.retried, request.fellBack});
  replaceWithStream(response, syntheticResponsesSSE(model, text));
}

}  // namespace

MaybeError adaptCompatibilityResponse(platform::httpResponse& response, const proxyRequest& request,
                                      std::string_view protocol, imageStore* store, const Logger& logger) {
  bool success = response.status >= 200 && response.status <= 299;
  if (success && protocol == "chat" && isEventStream(response)) {
    streamChatAnswer(response, request, logger);
    return std::nullopt;
  }
  auto bytes = platform::readUpTo(*response.body, kMaxAdaptedBodyBytes + 1);
  if (!bytes) {
    response.body->close();
    return bytes.error();
  }
  if (success && bytes->size() > kMaxAdaptedBodyBytes) {
    // Too large to hold: passed on whole rather than cut.
    response.body = std::make_unique<prefixedBodyReader>(std::move(*bytes), std::move(response.body));
    return std::nullopt;
  }
  response.body->close();
  if (bytes->size() > kMaxAdaptedBodyBytes) bytes->resize(kMaxAdaptedBodyBytes);
  if (success) return adaptSuccess(response, std::move(*bytes), protocol, store, logger);
  adaptFailure(response, *bytes, request, protocol, logger);
  return std::nullopt;
}

void replaceResponseBody(platform::httpResponse& response, std::string bytes) {
  response.headers.remove("Transfer-Encoding");
  response.headers.set("Content-Length", std::to_string(bytes.size()));
  response.body = platform::stringBodyReader(std::move(bytes));
}

std::string chatResponseText(const Json& body) {
  const Json* message = firstChoiceMessage(body);
  if (!message) return "";
  auto content = message->find("content");
  if (content == message->end()) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return "";
  std::vector<std::string> texts;
  for (const Json& part : *content) {
    if (!part.is_object()) continue;
    std::string text(trimSpace(stringOrEmpty(part, "text")));
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return joinStrings(texts, "\n");
}

syntheticAnswer chatResponseAnswer(const Json& body) {
  syntheticAnswer answer;
  answer.text = chatResponseText(body);
  answer.toolCalls = chatResponseToolCalls(body);
  if (const Json* message = firstChoiceMessage(body)) {
    answer.reasoning = stringOrEmpty(*message, "reasoning_content");
    if (answer.reasoning.empty()) answer.reasoning = stringOrEmpty(*message, "reasoning");
  }
  if (auto usage = body.find("usage"); usage != body.end()) answer.usage = chatUsage(*usage);
  std::string reason;
  if (auto choices = body.find("choices"); choices != body.end() && choices->is_array() && !choices->empty()) {
    if (choices->front().is_object()) reason = stringOrEmpty(choices->front(), "finish_reason");
  }
  if (reason == "length") answer.incompleteReason = "max_output_tokens";
  if (reason == "content_filter") answer.incompleteReason = "content_filter";
  return answer;
}

std::vector<syntheticToolCall> chatResponseToolCalls(const Json& body) {
  std::vector<syntheticToolCall> calls;
  const Json* message = firstChoiceMessage(body);
  if (!message) return calls;
  auto toolCalls = message->find("tool_calls");
  if (toolCalls == message->end() || !toolCalls->is_array()) return calls;
  for (const Json& call : *toolCalls) {
    if (!call.is_object()) continue;
    auto function = call.find("function");
    if (function == call.end() || !function->is_object()) continue;
    std::string name = stringOrEmpty(*function, "name");
    if (name.empty()) continue;
    calls.push_back({stringOrEmpty(call, "id"), std::move(name), toolArguments(*function)});
  }
  return calls;
}

std::string videoResponseText(const Json& body) {
  std::string id = stringOrEmpty(body, "id");
  if (id.empty()) id = stringOrEmpty(body, "request_id");
  std::string status = stringOrEmpty(body, "status");
  if (status.empty()) status = "queued";
  if (id.empty()) return "视频任务已提交。";
  return formatText("视频任务已提交。任务 ID：%s，状态：%s。", id.c_str(), status.c_str());
}

std::string compatibilityErrorMessage(std::string_view family, std::string_view model, int status,
                                      std::string_view body, compatibilityAttempts attempts) {
  std::string text = safeLogBody(body);
  std::string lower = toLowerAscii(text);
  std::string name(model);
  auto has = [&](std::string_view marker) { return lower.find(marker) != std::string::npos; };
  if (status == 503 && has("all available accounts exhausted")) {
    return formatText("%s 暂时没有可用的上游账号（HTTP 503）。这是 Sub2API 账号池已耗尽或全部处于限流/不可用状态，"
                      "请检查账号状态、并发、额度和调度冷却时间。",
                      name.c_str());
  }
  if (status == 503 && (has("service temporarily unavailable") || has("no available accounts"))) {
    return formatText("%s 暂时没有可用的上游账号（HTTP 503）。账号可能已达到额度、处于自动冷却或不支持当前模型；"
                      "%s请在 Sub2API 检查该分组的账号状态和模型映射。",
                      name.c_str(), attempts.fellBack ? "智能路由已尝试备用模型，" : "");
  }
  if (status == 429 && family == "gemini" && (has("concurrency slot") || has("resource_exhausted"))) {
    return "Gemini 请求未完成：当前 Sub2API 账号的并发槽仍被其他请求占用。Varevo 已启用 Gemini 请求排队；"
           "如果持续出现，请在 Sub2API 检查该账号的并发数、限流状态或更换可用账号。";
  }
  if (status == 502 && family == "grok" && has("concurrency limit exceeded for user")) {
    if (!attempts.retried) {
      return "Grok 请求未完成：当前 Sub2API 上游账号的并发已满。请稍后再试或在 Sub2API 增加可用 Grok 账号。";
    }
    return "Grok 请求未完成：当前 Sub2API 上游账号的并发已满。Varevo 已等待 3 秒并自动重试一次；"
           "如果仍然出现，请稍后再试或在 Sub2API 增加可用 Grok 账号。";
  }
  if (status == 400 && family == "grok" && has("xai upstream")) {
    return formatText("Grok 请求被 xAI 上游拒绝（HTTP 400）。Varevo 已使用正确接口和请求格式；"
                      "请在 Sub2API 检查模型 %s 所属的 xAI 渠道账号、额度、模型权限及渠道状态。",
                      name.c_str());
  }
  return formatText("%s 请求失败（HTTP %d）：%s", name.c_str(), status,
                    text.empty() ? "上游没有返回详细信息" : text.c_str());
}

void logStreamFailure(const Logger& logger, const proxyRequest& request, size_t bytesSent, std::string_view cause) {
  logEvent(logger, "proxy.stream_failed",
           formatText("path=%s model=%s bytes=%zu cause=%s", safeLogBody(request.path).c_str(),
                      logIdentifier(headerOrEmpty(request.headers, "X-Halcyra-Model")).c_str(), bytesSent,
                      safeLogBody(cause).c_str()));
}

}  // namespace varevo
