#include "proxy/synthetic_sse.h"

#include "proxy/responses_stream_writer.h"

namespace varevo {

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
  return syntheticResponsesSSE(model, syntheticAnswer{.text = std::string(text),
                                                      .toolCalls = {toolCalls.begin(), toolCalls.end()}},
                               when);
}

std::string syntheticResponsesSSE(std::string_view model, const syntheticAnswer& answer,
                                  std::chrono::system_clock::time_point when) {
  responsesStreamWriter writer(model, when);
  std::string out;
  writer.start(out);
  if (!answer.reasoning.empty()) writer.reasoning(answer.reasoning, out);
  if (!answer.text.empty() || answer.toolCalls.empty()) writer.text(answer.text, out);
  writer.closeOpenItems(out);
  for (size_t i = 0; i < answer.toolCalls.size(); ++i) {
    const syntheticToolCall& call = answer.toolCalls[i];
    writer.toolCall(std::to_string(i), call.callId, call.name, call.arguments, out);
    writer.closeOpenItems(out);
  }
  writer.complete(answer.usage, answer.incompleteReason, out);
  return out;
}

}  // namespace varevo
