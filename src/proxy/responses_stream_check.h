// Test support: reads a Responses event stream the way a strict client does (the official SDKs
// assemble the final response from the events and refuse gaps) and reports every break of the
// format, with the response it assembled.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace varevo::testing {

struct checkedStream {
  std::vector<std::string> problems;  // empty when the stream reads cleanly
  std::vector<std::string> events;    // event names in order
  std::string terminal;               // "response.completed", "response.incomplete", "response.failed" or ""
  Json response;                      // the terminal event's response
  Json assembled = Json::array();     // the items as the deltas built them, by output index
  bool done = false;                  // "data: [DONE]" came last
};

namespace detail {

inline std::vector<std::string> splitBlocks(std::string_view stream) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at < stream.size();) {
    size_t end = stream.find("\n\n", at);
    if (end == std::string_view::npos) end = stream.size();
    blocks.emplace_back(stream.substr(at, end - at));
    at = end + 2;
  }
  return blocks;
}

inline bool isTerminal(std::string_view type) {
  return type == "response.completed" || type == "response.incomplete" || type == "response.failed";
}

inline void checkItemEvent(checkedStream& out, const Json& given, std::vector<bool>& open) {
  Json event = given;  // missing members read as null
  std::string type = event["type"];
  if (!event.contains("output_index") || !event["output_index"].is_number_unsigned()) {
    out.problems.push_back(type + " without output_index");
    return;
  }
  size_t index = event["output_index"];
  if (type == "response.output_item.added") {
    if (index != out.assembled.size()) out.problems.push_back("item added at a gap: " + std::to_string(index));
    Json item = event["item"];
    if (item["type"] == "function_call") item["arguments"] = "";
    if (item["type"] == "message") item["content"] = Json::array();
    if (item["type"] == "reasoning") item["summary"] = Json::array();
    out.assembled.push_back(item);
    open.push_back(true);
    return;
  }
  if (index >= out.assembled.size() || !open[index]) {
    out.problems.push_back(type + " for an item that is not open: " + std::to_string(index));
    return;
  }
  Json& item = out.assembled[index];
  if (event.contains("item_id") && event["item_id"] != item["id"]) out.problems.push_back(type + " names another item");
  if (type == "response.output_item.done") {
    open[index] = false;
    const Json& final = event["item"];
    if (final["type"] == "function_call" && final["arguments"] != item["arguments"]) {
      out.problems.push_back("arguments differ from their deltas");
    }
    if (final["type"] == "message" && (item["content"].empty() || final["content"][0]["text"] != item["content"][0]["text"])) {
      out.problems.push_back("message text differs from its deltas");
    }
    if (final["type"] == "reasoning" && (item["summary"].empty() || final["summary"][0]["text"] != item["summary"][0]["text"])) {
      out.problems.push_back("summary differs from its deltas");
    }
    item = final;
  } else if (type == "response.content_part.added") {
    item["content"].push_back(event["part"]);
  } else if (type == "response.output_text.delta") {
    if (item["content"].empty()) out.problems.push_back("text delta before its part");
    else item["content"][0]["text"] = item["content"][0]["text"].get<std::string>() + event["delta"].get<std::string>();
  } else if (type == "response.reasoning_summary_part.added") {
    item["summary"].push_back(event["part"]);
  } else if (type == "response.reasoning_summary_text.delta") {
    if (item["summary"].empty()) out.problems.push_back("summary delta before its part");
    else item["summary"][0]["text"] = item["summary"][0]["text"].get<std::string>() + event["delta"].get<std::string>();
  } else if (type == "response.function_call_arguments.delta") {
    item["arguments"] = item["arguments"].get<std::string>() + event["delta"].get<std::string>();
  }
}

}  // namespace detail

inline checkedStream checkResponsesStream(std::string_view stream) {
  checkedStream out;
  std::vector<bool> open;
  bool ended = false;
  for (const std::string& block : detail::splitBlocks(stream)) {
    if (block.empty()) continue;
    if (out.done) out.problems.push_back("bytes after [DONE]");
    if (block == "data: [DONE]") {
      out.done = true;
      continue;
    }
    std::string name;
    std::string data;
    for (const std::string& line : splitString(block, '\n')) {
      if (line.starts_with("event: ")) name = line.substr(7);
      if (line.starts_with("data: ")) data = line.substr(6);
    }
    auto event = parseJson(data);
    if (!event || !event->is_object()) {
      out.problems.push_back("not a JSON event: " + data);
      continue;
    }
    std::string type = (*event)["type"].is_string() ? (*event)["type"].get<std::string>() : "";
    out.events.push_back(type);
    if (type != name) out.problems.push_back("event name " + name + " but type " + type);
    if (ended) out.problems.push_back(type + " after the final event");
    if (out.events.size() == 1 && type != "response.created") out.problems.push_back("first event is " + type);
    if (event->contains("response") && !(*event)["response"]["output"].is_array()) {
      out.problems.push_back(type + " whose output is not a list");
    }
    if (detail::isTerminal(type)) {
      ended = true;
      out.terminal = type;
      out.response = (*event)["response"];
      if (type == "response.failed") continue;
      for (size_t i = 0; i < open.size(); ++i) {
        if (open[i]) out.problems.push_back("item " + std::to_string(i) + " never done");
      }
      if (out.response["output"] != out.assembled) out.problems.push_back("final output differs from the events");
    } else if (event->contains("output_index")) {
      detail::checkItemEvent(out, *event, open);
    }
  }
  if (!ended) out.problems.push_back("no final event");
  return out;
}

}  // namespace varevo::testing
