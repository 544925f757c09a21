// The synthetic Responses event stream: a complete, successful answer carrying one assistant text
// (and any function calls), for Codex when the upstream answered in another protocol or failed.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "proxy/responses_stream_writer.h"

namespace varevo {

// A function call the model asked for, carried into the stream as a "function_call" item.
struct syntheticToolCall {
  std::string callId;
  std::string name;
  std::string arguments;  // JSON-encoded text, as the model wrote it
};

// A whole answer to stream: reasoning summary, text and function calls, its token counts, and
// why it stopped short ("max_output_tokens", "content_filter") when it did.
struct syntheticAnswer {
  std::string reasoning;
  std::string text;
  std::vector<syntheticToolCall> toolCalls;
  responsesUsage usage;
  std::string incompleteReason;
};

// Appends one event: "event: NAME\ndata: JSON\n\n", the JSON compact with members in ascending
// key order and "<", ">", "&" written as \u003c, \u003e, \u0026. Invalid UTF-8 is replaced, so
// the encoding cannot fail.
void writeSSEJSON(std::string& out, std::string_view event, const Json& value);

// The whole stream for `model` ("halcyra-compatible" when empty): the text as one assistant
// message, then one item per tool call; the message is left out when the text is empty and there
// are tool calls. Ids and created_at come from `when`. Ends with "data: [DONE]" and an empty line.
std::string syntheticResponsesSSE(std::string_view model, std::string_view text,
                                  std::span<const syntheticToolCall> toolCalls = {},
                                  std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
// The same for a whole answer: a reasoning item first when there is reasoning, then the message
// (left out as above), then the calls; "response.incomplete" when the answer stopped short.
std::string syntheticResponsesSSE(std::string_view model, const syntheticAnswer& answer,
                                  std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace varevo
