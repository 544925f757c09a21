#include "proxy/synthetic_sse.h"

#include "common/format.h"

namespace varevo {

namespace {

struct streamIdentity {
  std::string responseId;
  std::string messageId;
  std::string functionCallPrefix;
  int64_t createdAt = 0;
};

streamIdentity identityAt(std::chrono::system_clock::time_point when) {
  auto sinceEpoch = when.time_since_epoch();
  auto nanos = static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
  streamIdentity identity;
  identity.responseId = formatText("resp_halcyra_%lld", nanos);
  identity.messageId = formatText("msg_halcyra_%lld", nanos);
  identity.functionCallPrefix = formatText("fc_halcyra_%lld_", nanos);
  identity.createdAt = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  return identity;
}

Json textPart(std::string_view text) {
  return Json{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}};
}

Json messageItem(const streamIdentity& identity, std::string_view text) {
  return Json{{"id", identity.messageId},
              {"type", "message"},
              {"status", "completed"},
              {"role", "assistant"},
              {"content", Json::array({textPart(text)})}};
}

Json functionCallItem(const std::string& id, const syntheticToolCall& call, bool completed) {
  return Json{{"id", id},
              {"type", "function_call"},
              {"status", completed ? "completed" : "in_progress"},
              {"call_id", call.callId},
              {"name", call.name},
              {"arguments", completed ? call.arguments : std::string()}};
}

void writeEvent(std::string& out, std::string_view event, Json data) {
  data["type"] = event;
  writeSSEJSON(out, event, data);
}

void writeMessageEvents(std::string& out, const streamIdentity& identity, std::string_view text) {
  Json added = messageItem(identity, text);
  added["status"] = "in_progress";
  added["content"] = Json::array();
  writeEvent(out, "response.output_item.added", {{"output_index", 0}, {"item", added}});
  Json position = {{"item_id", identity.messageId}, {"output_index", 0}, {"content_index", 0}};
  Json part = position;
  part["part"] = textPart("");
  writeEvent(out, "response.content_part.added", part);
  Json delta = position;
  delta["delta"] = text;
  writeEvent(out, "response.output_text.delta", delta);
  Json done = position;
  done["text"] = text;
  writeEvent(out, "response.output_text.done", done);
  part["part"] = textPart(text);
  writeEvent(out, "response.content_part.done", part);
  writeEvent(out, "response.output_item.done", {{"output_index", 0}, {"item", messageItem(identity, text)}});
}

void writeFunctionCallEvents(std::string& out, const std::string& id, const syntheticToolCall& call,
                             size_t outputIndex) {
  writeEvent(out, "response.output_item.added",
             {{"output_index", outputIndex}, {"item", functionCallItem(id, call, false)}});
  Json position = {{"item_id", id}, {"output_index", outputIndex}};
  Json delta = position;
  delta["delta"] = call.arguments;
  writeEvent(out, "response.function_call_arguments.delta", delta);
  Json done = position;
  done["arguments"] = call.arguments;
  writeEvent(out, "response.function_call_arguments.done", done);
  writeEvent(out, "response.output_item.done",
             {{"output_index", outputIndex}, {"item", functionCallItem(id, call, true)}});
}

}  // namespace

void writeSSEJSON(std::string& out, std::string_view event, const Json& value) {
  out += "event: ";
  out += event;
  out += "\ndata: ";
  out += encodeJsonHtmlSafe(value);
  out += "\n\n";
}

std::string syntheticResponsesSSE(std::string_view model, std::string_view text,
                                  std::span<const syntheticToolCall> toolCalls,
                                  std::chrono::system_clock::time_point when) {
  streamIdentity identity = identityAt(when);
  bool withMessage = !text.empty() || toolCalls.empty();
  Json output = Json::array();
  if (withMessage) output.push_back(messageItem(identity, text));
  for (size_t i = 0; i < toolCalls.size(); ++i) {
    output.push_back(functionCallItem(identity.functionCallPrefix + std::to_string(i), toolCalls[i], true));
  }
  Json response = {{"id", identity.responseId},
                   {"object", "response"},
                   {"created_at", identity.createdAt},
                   {"status", "completed"},
                   {"model", model.empty() ? std::string_view("halcyra-compatible") : model},
                   {"output", output},
                   {"usage", {{"input_tokens", 0}, {"output_tokens", 0}, {"total_tokens", 0}}}};
  Json created = response;
  created["status"] = "in_progress";
  created["output"] = nullptr;

  std::string out;
  writeEvent(out, "response.created", {{"response", created}});
  if (withMessage) writeMessageEvents(out, identity, text);
  for (size_t i = 0; i < toolCalls.size(); ++i) {
    size_t outputIndex = i + (withMessage ? 1 : 0);
    writeFunctionCallEvents(out, identity.functionCallPrefix + std::to_string(i), toolCalls[i], outputIndex);
  }
  writeEvent(out, "response.completed", {{"response", response}});
  out += "data: [DONE]\n\n";
  return out;
}

}  // namespace varevo
