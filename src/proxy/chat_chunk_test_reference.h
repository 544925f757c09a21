// What the full JSON parser reads from a chat chunk: the reference that the fast chunk scan is
// checked against, by its tests and by its fuzz harness.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.h"

namespace varevo {

struct chatChunkReference {
  std::string model;
  std::string content;
  std::string reasoningContent;
  std::string reasoning;
  std::string finishReason;
};

// The string at `path` ("0" steps into a list's first element), or "" where there is none.
inline std::string stringAtPath(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view step : path) {
    if (step == "0") {
      if (!at->is_array() || at->empty()) return "";
      at = &at->front();
      continue;
    }
    if (!at->is_object() || !at->contains(step)) return "";
    at = &(*at)[std::string(step)];
  }
  return at->is_string() ? at->get<std::string>() : "";
}

inline chatChunkReference chatChunkFieldsOf(const Json& chunk) {
  return {stringAtPath(chunk, {"model"}), stringAtPath(chunk, {"choices", "0", "delta", "content"}),
          stringAtPath(chunk, {"choices", "0", "delta", "reasoning_content"}),
          stringAtPath(chunk, {"choices", "0", "delta", "reasoning"}),
          stringAtPath(chunk, {"choices", "0", "finish_reason"})};
}

}  // namespace varevo
