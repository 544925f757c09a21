#include "proxy/request_adaptation.h"

#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "common/url_encoding.h"
#include "images/long_string_json.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

// Deeper values contribute nothing to a prompt; parsed bodies are bounded well below it anyway.
constexpr size_t kMaxPromptDepth = kMaxJsonDepth;

std::string stringOrEmpty(const Json& object, std::string_view name) {
  return stringMember(object, name).value_or("");
}

const Json& memberOrNull(const Json& object, std::string_view name) {
  static const Json kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::string modelFamily(std::string_view lowerModel) {
  if (lowerModel.find("gemini") != std::string_view::npos) return "gemini";
  if (lowerModel.find("grok") != std::string_view::npos) return "grok";
  return "";
}

void collectPrompt(const Json& value, size_t depth, std::vector<std::string>& texts) {
  if (depth > kMaxPromptDepth) return;
  if (value.is_array()) {
    for (const Json& element : value) collectPrompt(element, depth + 1, texts);
    return;
  }
  if (!value.is_object()) return;
  std::string text(trimSpace(stringOrEmpty(value, "text")));
  if (!text.empty()) texts.push_back(std::move(text));
  if (auto content = value.find("content"); content != value.end()) collectPrompt(*content, depth + 1, texts);
  if (auto input = value.find("input"); input != value.end()) collectPrompt(*input, depth + 1, texts);
}

Json chatPart(const Json& part) {
  std::string type = stringOrEmpty(part, "type");
  if (type == "text" || type == "input_text" || type == "output_text") {
    return Json{{"type", "text"}, {"text", stringOrEmpty(part, "text")}};
  }
  if (type == "image_url" || type == "input_image") {
    const Json& imageURL = memberOrNull(part, "image_url");
    const Json& url = imageURL.is_null() ? memberOrNull(part, "url") : imageURL;
    return Json{{"type", "image_url"}, {"image_url", {{"url", url}}}};
  }
  return nullptr;
}

Json toolCallMessage(const Json& item) {
  Json call = {{"id", stringOrEmpty(item, "call_id")},
               {"type", "function"},
               {"function", {{"name", stringOrEmpty(item, "name")}, {"arguments", stringOrEmpty(item, "arguments")}}}};
  return Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}};
}

void appendInputMessages(const Json& input, Json& messages) {
  if (input.is_string()) {
    messages.push_back({{"role", "user"}, {"content", input}});
    return;
  }
  if (!input.is_array()) return;
  for (const Json& item : input) {
    if (!item.is_object()) continue;
    std::string type = stringOrEmpty(item, "type");
    if (type == "function_call") {
      messages.push_back(toolCallMessage(item));
    } else if (type == "function_call_output") {
      messages.push_back({{"role", "tool"},
                          {"tool_call_id", stringOrEmpty(item, "call_id")},
                          {"content", stringOrEmpty(item, "output")}});
    } else if (auto content = chatContent(memberOrNull(item, "content"))) {
      std::string role(trimSpace(stringOrEmpty(item, "role")));
      messages.push_back({{"role", role.empty() ? "user" : role}, {"content", std::move(*content)}});
    }
  }
}

std::optional<Json> chatTools(const Json& body) {
  const Json& tools = memberOrNull(body, "tools");
  if (!tools.is_array()) return std::nullopt;
  Json out = Json::array();
  for (const Json& tool : tools) {
    if (!tool.is_object() || stringOrEmpty(tool, "type") != "function") continue;
    std::string name = stringOrEmpty(tool, "name");
    if (name.empty()) continue;
    out.push_back({{"type", "function"},
                   {"function",
                    {{"name", name},
                     {"description", memberOrNull(tool, "description")},
                     {"parameters", memberOrNull(tool, "parameters")}}}});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// "tool_choice" and "parallel_tool_calls", which chat completions take only beside tools. A
// choice of one function names it the chat way; choices of built-in tools have no chat form.
void copyToolChoice(const Json& body, Json& chat) {
  if (auto parallel = body.find("parallel_tool_calls"); parallel != body.end() && parallel->is_boolean()) {
    chat["parallel_tool_calls"] = *parallel;
  }
  const Json& choice = memberOrNull(body, "tool_choice");
  if (choice.is_string()) {
    chat["tool_choice"] = choice;
  } else if (choice.is_object() && stringOrEmpty(choice, "type") == "function" && !stringOrEmpty(choice, "name").empty()) {
    chat["tool_choice"] = {{"type", "function"}, {"function", {{"name", stringOrEmpty(choice, "name")}}}};
  }
}

// Applies the smart-route decision to the body; gives the routed model.
std::string applySmartRoute(proxyRequest& request, Json& body, const Logger& logger, smartRouteMemory* memory,
                            const dynamicSmartRouter* router) {
  request.headers.set("X-Halcyra-Smart-Route", "1");
  // The parsed body stands in for the bytes from here on: they go before routing reads the text.
  std::string().swap(request.body);
  smartRouteDecision decision = router ? router->choose(request.cancel, body) : chooseSmartRoute(body);
  if (memory) decision = memory->resolve(stringOrEmpty(body, "prompt_cache_key"), std::move(decision));
  body["model"] = decision.Model;
  if (!decision.Effort.empty()) {
    body["reasoning"] = Json{{"effort", decision.Effort}};
    request.headers.set("X-Halcyra-Reasoning-Effort", decision.Effort);
  }
  replaceRequestBody(request, encodeJsonHtmlSafe(body));
  logEvent(logger, "router.selected",
           formatText("model=%s effort=%s reason=%s text_chars=%lld files=%lld", logIdentifier(decision.Model).c_str(),
                      decision.Effort.c_str(), decision.Reason.c_str(), static_cast<long long>(decision.TextChars),
                      static_cast<long long>(decision.FileCount)));
  return decision.Model;
}

struct adaptedForm {
  std::string protocol;
  std::string path;
  Json body;
};

std::optional<adaptedForm> adaptedFormFor(const std::string& model, const std::string& lower, const Json& body,
                                          std::string_view prefix) {
  auto prompt = [&] { return responsesPrompt(memberOrNull(body, "input")); };
  if (lower.starts_with("grok-imagine-video")) {
    return adaptedForm{"video", std::string(prefix) + "videos/generations",
                       Json{{"model", model}, {"prompt", prompt()}, {"duration", 6}, {"resolution", "720p"}}};
  }
  if (lower.starts_with("grok-imagine")) {
    return adaptedForm{"image", std::string(prefix) + "images/generations",
                       Json{{"model", model}, {"prompt", prompt()}}};
  }
  if (isGeminiImageModelName(lower)) {
    std::string_view name = model;
    if (name.starts_with("models/")) name.remove_prefix(7);
    Json parts = Json::array({Json{{"text", prompt()}}});
    return adaptedForm{"gemini-image", "/v1beta/models/" + escapeUrlPathSegment(name) + ":generateContent",
                       Json{{"contents", Json::array({Json{{"role", "user"}, {"parts", parts}}})},
                            {"generationConfig", {{"responseModalities", {"TEXT", "IMAGE"}}}}}};
  }
  if (lower.find("grok") != std::string::npos) return std::nullopt;
  return adaptedForm{"chat", std::string(prefix) + "chat/completions", responsesToChatRequest(body)};
}

}  // namespace

requestAdaptation adaptResponsesRequestWithRouter(proxyRequest& request, std::string_view path,
                                                  const Logger& logger, smartRouteMemory* memory,
                                                  const dynamicSmartRouter* router) {
  requestAdaptation unchanged{std::string(path), ""};
  if (request.method != "POST" || !endsWithIgnoreCaseAscii(path, "/responses")) return unchanged;
  if (request.body.empty() || request.body.size() > kMaxAdaptedRequestBytes) return unchanged;
  // Long strings (a pasted file, an image) are copied in one piece rather than byte by byte.
  auto parsed = parseJsonWithLongStrings(request.body);
  if (!parsed || !parsed->is_object()) return unchanged;
  Json& body = *parsed;

  std::string model(trimSpace(stringOrEmpty(body, "model")));
  if (model == kSmartRouterModel) model = applySmartRoute(request, body, logger, memory, router);
  request.headers.set("X-Halcyra-Model", model);

  std::string lower = toLowerAscii(model);
  std::string family = modelFamily(lower);
  if (family.empty()) return unchanged;
  request.headers.set("X-Halcyra-Family", family);
  std::string_view prefix = path;
  if (prefix.ends_with("responses")) prefix.remove_suffix(std::string_view("responses").size());

  auto form = adaptedFormFor(model, lower, body, prefix);
  if (!form) {
    logEvent(logger, "protocol.native",
             formatText("model=%s responses=%.*s protocol=responses", logIdentifier(model).c_str(),
                        static_cast<int>(path.size()), path.data()));
    return unchanged;
  }
  std::string().swap(request.body);
  replaceRequestBody(request, encodeJsonHtmlSafe(form->body));
  logEvent(logger, "protocol.adapted",
           formatText("model=%s responses=%s protocol=%s", logIdentifier(model).c_str(), form->path.c_str(),
                      form->protocol.c_str()));
  return {std::move(form->path), std::move(form->protocol)};
}

void replaceRequestBody(proxyRequest& request, std::string bytes) {
  request.body = std::move(bytes);
  request.resendable = true;
  request.headers.set("Content-Type", "application/json");
  request.headers.remove("Content-Length");
}

Json responsesToChatRequest(const Json& body) {
  Json messages = Json::array();
  std::string instructions(trimSpace(stringOrEmpty(body, "instructions")));
  if (!instructions.empty()) messages.push_back({{"role", "system"}, {"content", instructions}});
  const Json& input = memberOrNull(body, "input");
  appendInputMessages(input, messages);
  if (messages.empty()) messages.push_back({{"role", "user"}, {"content", responsesPrompt(input)}});

  Json chat = {{"model", memberOrNull(body, "model")},
               {"messages", std::move(messages)},
               {"stream", true},
               {"stream_options", {{"include_usage", true}}}};
  for (auto [from, to] : {std::pair{"temperature", "temperature"}, std::pair{"top_p", "top_p"},
                          std::pair{"max_output_tokens", "max_completion_tokens"}}) {
    if (auto value = body.find(from); value != body.end()) chat[to] = *value;
  }
  if (auto effort = stringMember(memberOrNull(body, "reasoning"), "effort"); effort && !effort->empty()) {
    chat["reasoning_effort"] = *effort;
  }
  if (auto tools = chatTools(body)) {
    chat["tools"] = std::move(*tools);
    copyToolChoice(body, chat);
  }
  return chat;
}

std::optional<Json> chatContent(const Json& content) {
  if (content.is_string()) return content;
  if (!content.is_array()) return std::nullopt;
  Json parts = Json::array();
  for (const Json& element : content) {
    if (!element.is_object()) continue;
    Json part = chatPart(element);
    if (!part.is_null()) parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::string responsesPrompt(const Json& input) {
  if (input.is_string()) return input.get<std::string>();
  std::vector<std::string> texts;
  collectPrompt(input, 0, texts);
  return joinStrings(texts, "\n");
}

bool isGeminiImageModelName(std::string_view lowerName) {
  return lowerName.find("imagen") != std::string_view::npos ||
         (lowerName.find("gemini") != std::string_view::npos && lowerName.find("image") != std::string_view::npos);
}

}  // namespace varevo
