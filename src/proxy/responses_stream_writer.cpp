#include "proxy/responses_stream_writer.h"

#include <algorithm>

#include "common/format.h"
#include "proxy/synthetic_sse.h"

namespace varevo {

namespace {

constexpr std::string_view kDoneLine = "data: [DONE]\n\n";

void writeEvent(std::string& out, std::string_view event, Json data) {
  data["type"] = event;
  writeSSEJSON(out, event, data);
}

Json textPart(std::string_view text) {
  return Json{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}};
}

Json summaryPart(std::string_view text) { return Json{{"type", "summary_text"}, {"text", text}}; }

bool isPlainAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

// A JSON string as the shared encoder writes it; plain ASCII text is copied as it is.
void appendJsonString(std::string& out, std::string_view text) {
  if (!isPlainAscii(text)) {
    out += encodeJsonHtmlSafe(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// A delta event, written without a document: the members in ascending order, `before` the
// delta, the item's id and index, `after` them, then the type. The same bytes as writeEvent.
void writeDeltaEvent(std::string& out, std::string_view type, std::string_view before, std::string_view delta,
                     std::string_view itemId, size_t index, std::string_view after) {
  out += "event: ";
  out += type;
  out += "\ndata: {";
  out += before;
  out += "\"delta\":";
  appendJsonString(out, delta);
  out += ",\"item_id\":";
  appendJsonString(out, itemId);
  out += ",\"output_index\":";
  out += std::to_string(index);
  out += after;
  out += ",\"type\":\"";
  out += type;
  out += "\"}\n\n";
}

}  // namespace

Json usageJson(const responsesUsage& usage) {
  return Json{{"input_tokens", usage.inputTokens},
              {"input_tokens_details", {{"cached_tokens", usage.cachedTokens}}},
              {"output_tokens", usage.outputTokens},
              {"output_tokens_details", {{"reasoning_tokens", usage.reasoningTokens}}},
              {"total_tokens", usage.totalTokens}};
}

responsesStreamWriter::responsesStreamWriter(std::string_view model, std::chrono::system_clock::time_point when) {
  auto sinceEpoch = when.time_since_epoch();
  stamp_ = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
  responseId_ = "resp_halcyra_" + stamp_;
  createdAt_ = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  setModel(model);
}

void responsesStreamWriter::setModel(std::string_view model) {
  if (started_) return;
  model_ = model.empty() ? std::string("halcyra-compatible") : std::string(model);
}

void responsesStreamWriter::start(std::string& out) {
  if (started_) return;
  started_ = true;
  writeEvent(out, "response.created", {{"response", responseJson("in_progress", {})}});
}

void responsesStreamWriter::reasoning(std::string_view delta, std::string& out) {
  start(out);
  closeKind(itemKind::message, out);
  item* entry = openOf(itemKind::reasoning);
  if (!entry) {
    std::string id = "rs_halcyra_" + stamp_;
    if (reasonings_ > 0) id += "_" + std::to_string(reasonings_);
    ++reasonings_;
    entry = &openItem(itemKind::reasoning, std::move(id), out);
    writeEvent(out, "response.reasoning_summary_part.added",
               {{"item_id", entry->id}, {"output_index", entry->index}, {"summary_index", 0}, {"part", summaryPart("")}});
  }
  entry->text += delta;
  writeDeltaEvent(out, "response.reasoning_summary_text.delta", "", delta, entry->id, entry->index,
                  ",\"summary_index\":0");
}

void responsesStreamWriter::text(std::string_view delta, std::string& out) {
  start(out);
  closeKind(itemKind::reasoning, out);
  item* entry = openOf(itemKind::message);
  if (!entry) {
    std::string id = "msg_halcyra_" + stamp_;
    if (messages_ > 0) id += "_" + std::to_string(messages_);
    ++messages_;
    entry = &openItem(itemKind::message, std::move(id), out);
    writeEvent(out, "response.content_part.added",
               {{"item_id", entry->id}, {"output_index", entry->index}, {"content_index", 0}, {"part", textPart("")}});
  }
  entry->text += delta;
  writeDeltaEvent(out, "response.output_text.delta", "\"content_index\":0,", delta, entry->id, entry->index, "");
}

void responsesStreamWriter::toolCall(std::string_view key, std::string_view callId, std::string_view name,
                                     std::string_view arguments, std::string& out) {
  start(out);
  closeKind(itemKind::message, out);
  closeKind(itemKind::reasoning, out);
  auto found = std::ranges::find_if(items_, [&](const item& entry) {
    return entry.open && entry.kind == itemKind::functionCall && entry.key == key;
  });
  item* entry = found == items_.end() ? nullptr : &*found;
  if (!entry) {
    item fresh{itemKind::functionCall, "fc_halcyra_" + stamp_ + "_" + std::to_string(functionCalls_++)};
    fresh.key = key;
    fresh.callId = callId;
    fresh.name = name;
    fresh.index = items_.size();
    items_.push_back(std::move(fresh));
    entry = &items_.back();
    writeEvent(out, "response.output_item.added", {{"output_index", entry->index}, {"item", itemJson(*entry)}});
  } else {
    if (entry->callId.empty()) entry->callId = callId;
    if (entry->name.empty()) entry->name = name;
  }
  if (arguments.empty()) return;
  entry->text += arguments;
  writeDeltaEvent(out, "response.function_call_arguments.delta", "", arguments, entry->id, entry->index, "");
}

void responsesStreamWriter::closeOpenItems(std::string& out) {
  for (item& entry : items_) {
    if (entry.open) closeItem(entry, out);
  }
}

void responsesStreamWriter::complete(const responsesUsage& usage, std::string_view incompleteReason,
                                     std::string& out) {
  if (ended_) return;
  start(out);
  closeOpenItems(out);
  if (incompleteReason.empty()) {
    end("response.completed", responseJson("completed", usage), out);
    return;
  }
  Json response = responseJson("incomplete", usage);
  response["incomplete_details"] = {{"reason", incompleteReason}};
  end("response.incomplete", std::move(response), out);
}

void responsesStreamWriter::fail(std::string_view message, std::string& out) {
  if (ended_) return;
  start(out);
  Json response = responseJson("failed", {});
  response["error"] = {{"code", "server_error"}, {"message", message}};
  end("response.failed", std::move(response), out);
}

responsesStreamWriter::item& responsesStreamWriter::openItem(itemKind kind, std::string id, std::string& out) {
  items_.push_back(item{kind, std::move(id), items_.size()});
  item& entry = items_.back();
  writeEvent(out, "response.output_item.added", {{"output_index", entry.index}, {"item", itemJson(entry)}});
  return entry;
}

responsesStreamWriter::item* responsesStreamWriter::openOf(itemKind kind) {
  for (item& entry : items_) {
    if (entry.open && entry.kind == kind) return &entry;
  }
  return nullptr;
}

void responsesStreamWriter::closeKind(itemKind kind, std::string& out) {
  if (item* entry = openOf(kind)) closeItem(*entry, out);
}

void responsesStreamWriter::closeItem(item& entry, std::string& out) {
  Json position = {{"item_id", entry.id}, {"output_index", entry.index}};
  switch (entry.kind) {
    case itemKind::message: {
      position["content_index"] = 0;
      Json done = position;
      done["text"] = entry.text;
      writeEvent(out, "response.output_text.done", std::move(done));
      position["part"] = textPart(entry.text);
      writeEvent(out, "response.content_part.done", std::move(position));
      break;
    }
    case itemKind::reasoning: {
      position["summary_index"] = 0;
      Json done = position;
      done["text"] = entry.text;
      writeEvent(out, "response.reasoning_summary_text.done", std::move(done));
      position["part"] = summaryPart(entry.text);
      writeEvent(out, "response.reasoning_summary_part.done", std::move(position));
      break;
    }
    case itemKind::functionCall:
      position["arguments"] = entry.text;
      writeEvent(out, "response.function_call_arguments.done", std::move(position));
      break;
  }
  entry.open = false;
  writeEvent(out, "response.output_item.done", {{"output_index", entry.index}, {"item", itemJson(entry)}});
}

Json responsesStreamWriter::itemJson(const item& entry) const {
  const char* status = entry.open ? "in_progress" : "completed";
  switch (entry.kind) {
    case itemKind::message:
      return Json{{"id", entry.id},
                  {"type", "message"},
                  {"status", status},
                  {"role", "assistant"},
                  {"content", entry.open ? Json::array() : Json::array({textPart(entry.text)})}};
    case itemKind::reasoning:
      return Json{{"id", entry.id},
                  {"type", "reasoning"},
                  {"summary", entry.open ? Json::array() : Json::array({summaryPart(entry.text)})}};
    case itemKind::functionCall:
      return Json{{"id", entry.id},         {"type", "function_call"}, {"status", status},
                  {"call_id", entry.callId}, {"name", entry.name},       {"arguments", entry.open ? "" : entry.text}};
  }
  return nullptr;
}

Json responsesStreamWriter::responseJson(std::string_view status, const responsesUsage& usage) const {
  Json output = Json::array();
  if (status != "in_progress") {
    for (const item& entry : items_) output.push_back(itemJson(entry));
  }
  return Json{{"id", responseId_},   {"object", "response"}, {"created_at", createdAt_}, {"status", status},
              {"model", model_},     {"output", output},     {"usage", usageJson(usage)}};
}

void responsesStreamWriter::end(std::string_view event, Json response, std::string& out) {
  ended_ = true;
  writeEvent(out, event, {{"response", std::move(response)}});
  out += kDoneLine;
}

}  // namespace varevo
