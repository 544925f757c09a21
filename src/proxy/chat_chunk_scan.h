// A fast read of the usual chat-completions chunk: one pass over the bytes that checks the whole
// text is JSON and picks out the few members a text or reasoning delta carries, without building
// a document. Anything it is not sure of (escapes in those members, tool calls, usage, errors,
// deep nesting, a repeated member) is left to the full parser.
#pragma once

#include <optional>
#include <string_view>

namespace varevo {

struct simpleChatChunk {
  std::string_view model;             // the top-level "model" when it is a string
  std::string_view content;           // choices[0].delta.content when it is a string
  std::string_view reasoningContent;  // choices[0].delta.reasoning_content
  std::string_view reasoning;         // choices[0].delta.reasoning
  std::string_view finishReason;      // choices[0].finish_reason when it is a string
};

// The members above, or nothing when the full parser must decide.
std::optional<simpleChatChunk> scanSimpleChatChunk(std::string_view data);

}  // namespace varevo
