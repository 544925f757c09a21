#include "images/image_sse.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "common/format.h"
#include "common/text.h"
#include "images/image_capture.h"
#include "images/image_sse_scan.h"
#include "images/long_string_json.h"

namespace varevo {

namespace {

constexpr int kMaxImageGenerationDepth = 8;
constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";
// An event at least this long is parsed with its strings of kReleasedStringBytes or more left in
// the input: an image event's images are decoded from there, so that the event is held once.
constexpr size_t kLargeImageEventBytes = 1 << 20;
constexpr size_t kReleasedStringBytes = 64 * 1024;

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One event in the stream's framing, the value as compact JSON with sorted members.
void appendSSEEvent(std::string& out, std::string_view name, const Json& value) {
  out += "event: ";
  out += name;
  out += "\ndata: ";
  out += encodeJsonHtmlSafe(value);
  out += "\n\n";
}

bool namesImageGeneration(const Json& value) {
  return value.is_string() && containsIgnoreCaseAscii(value.get_ref<const std::string&>(), "image_generation");
}

bool containsImageGenerationAt(const Json& value, int depth) {
  if (depth > kMaxImageGenerationDepth) return false;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (containsImageGenerationAt(element, depth + 1)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  for (const char* name : {"type", "kind"}) {
    if (auto member = value.find(name); member != value.end() && namesImageGeneration(*member)) return true;
  }
  for (const Json& member : value) {
    if (containsImageGenerationAt(member, depth + 1)) return true;
  }
  return false;
}

// Visits the strings that are members of an object whose type or kind names image generation.
template <class visitor>
void forEachImageObjectString(Json& value, int depth, visitor visit) {
  if (depth > kMaxImageGenerationDepth + 2 || !value.is_structured()) return;
  bool imageObject = false;
  if (value.is_object()) {
    for (const char* name : {"type", "kind"}) {
      if (auto member = value.find(name); member != value.end() && namesImageGeneration(*member)) imageObject = true;
    }
  }
  for (Json& member : value) {
    if (imageObject && member.is_string()) {
      visit(member.get_ref<std::string&>());
    } else {
      forEachImageObjectString(member, depth + 1, visit);
    }
  }
}

// Empties the long strings of every object whose type or kind names image generation; such
// objects leave the stream, and their sources are already taken.
void releaseImageStrings(Json& value) {
  forEachImageObjectString(value, 0, [](std::string& string) {
    if (string.size() >= kReleasedStringBytes) std::string().swap(string);
  });
}

bool hasStringType(const Json& value, std::string_view type) {
  if (!value.is_object()) return false;
  auto member = value.find("type");
  return member != value.end() && member->is_string() && member->get_ref<const std::string&>() == type;
}

Json emptyUsage() { return Json{{"input_tokens", 0}, {"output_tokens", 0}, {"total_tokens", 0}}; }

Json builtResponse(const imageSSEState& state) {
  return Json{{"id", state.responseID}, {"object", "response"}, {"created_at", state.createdAt},
              {"status", "completed"},  {"model", state.model},   {"output", Json::array()},
              {"usage", emptyUsage()}};
}

Json outputTextPart(std::string_view text) {
  return Json{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}};
}

Json messageItem(const std::string& id, const char* status, Json content) {
  return Json{{"id", id}, {"type", "message"}, {"status", status}, {"role", "assistant"}, {"content", std::move(content)}};
}

void writeResponseEvent(std::string& out, std::string_view type, const Json& response) {
  appendSSEEvent(out, type, Json{{"type", type}, {"response", response}});
}

// The six events that stream the stand-in assistant message at `index`.
void writeImageMessage(std::string& out, const std::string& messageID, size_t index) {
  const std::string text(kImageGeneratedText);
  auto textEvent = [&](std::string_view type) {
    return Json{{"type", type}, {"item_id", messageID}, {"output_index", index}, {"content_index", 0}};
  };
  appendSSEEvent(out, "response.output_item.added",
                 Json{{"type", "response.output_item.added"}, {"output_index", index},
                      {"item", messageItem(messageID, "in_progress", Json::array())}});
  Json partAdded = textEvent("response.content_part.added");
  partAdded["part"] = outputTextPart("");
  appendSSEEvent(out, "response.content_part.added", partAdded);
  Json delta = textEvent("response.output_text.delta");
  delta["delta"] = text;
  appendSSEEvent(out, "response.output_text.delta", delta);
  Json textDone = textEvent("response.output_text.done");
  textDone["text"] = text;
  appendSSEEvent(out, "response.output_text.done", textDone);
  Json partDone = textEvent("response.content_part.done");
  partDone["part"] = outputTextPart(text);
  appendSSEEvent(out, "response.content_part.done", partDone);
  appendSSEEvent(out, "response.output_item.done",
                 Json{{"type", "response.output_item.done"}, {"output_index", index},
                      {"item", messageItem(messageID, "completed", Json::array({outputTextPart(text)}))}});
}

std::string messageIDFor(const std::string& responseID) {
  std::string id = "msg_" + logIdentifier(responseID);
  if (id == "msg_") id = formatText("msg_halcyra_%lld", static_cast<long long>(nowNanos()));
  return id;
}

}  // namespace

void imageSSEState::rememberResponse(const Json& event) {
  if (hasStringType(event, "response.created") || hasStringType(event, "response.in_progress")) started = true;
  auto response = event.find("response");
  if (response == event.end() || !response->is_object()) return;
  if (auto id = stringMember(*response, "id"); id && !id->empty()) responseID = *id;
  if (auto name = stringMember(*response, "model"); name && !name->empty()) model = *name;
  if (auto created = response->find("created_at"); created != response->end() && created->is_number()) {
    double seconds = created->get<double>();
    if (created->is_number_integer()) {
      createdAt = created->get<int64_t>();
    } else if (seconds > -9.2e18 && seconds < 9.2e18) {
      createdAt = static_cast<int64_t>(seconds);
    }
  }
}

bool containsImageGeneration(const Json& value) { return containsImageGenerationAt(value, 0); }

void writeImageCompletion(std::string& out, imageSSEState& state, const Json* upstreamCompleted) {
  if (state.responseID.empty()) state.responseID = formatText("resp_halcyra_%lld", static_cast<long long>(nowNanos()));
  if (state.model.empty()) state.model = "halcyra-image";
  std::string messageID = messageIDFor(state.responseID);

  Json response;
  if (upstreamCompleted) {
    if (auto upstream = upstreamCompleted->find("response"); upstream != upstreamCompleted->end() && upstream->is_object()) {
      response = *upstream;
      response["status"] = "completed";
    }
  }
  if (response.is_null()) response = builtResponse(state);

  Json kept = Json::array();
  bool keptMessage = false;
  if (auto output = response.find("output"); output != response.end() && output->is_array()) {
    for (const Json& item : *output) {
      if (containsImageGeneration(item)) continue;
      keptMessage = keptMessage || hasStringType(item, "message");
      kept.push_back(item);
    }
  }

  if (keptMessage || !state.storedImage) {
    response["output"] = kept;
    writeResponseEvent(out, "response.completed", response);
    return;
  }
  size_t index = kept.size();
  if (!state.started) {
    Json inProgress = response;
    inProgress["status"] = "in_progress";
    inProgress["output"] = kept;
    writeResponseEvent(out, "response.created", inProgress);
    writeResponseEvent(out, "response.in_progress", inProgress);
  }
  writeImageMessage(out, messageID, index);
  kept.push_back(messageItem(messageID, "completed", Json::array({outputTextPart(kImageGeneratedText)})));
  response["output"] = std::move(kept);
  writeResponseEvent(out, "response.completed", response);
}

imageSSERewriter::imageSSERewriter(imageStore* store, Logger logger) : store_(store), logger_(std::move(logger)) {
  state_.createdAt = nowSeconds();
}

// Every event may pass unchanged until an image item has left the output; from then on the items
// after it are renumbered, so each event is read.
sseEventReader::unchangedRun imageSSERewriter::unchangedRun() const {
  sseEventReader::unchangedRun fastScan = unchangedEventsLength;
  return renumbers() ? nullptr : fastScan;
}

MaybeError imageSSERewriter::consume(size_t count, std::string& out) {
  reader_.added(count);
  return takeEvents(out);
}

imageSSERewriter::regionResult imageSSERewriter::takeRegion(std::string_view region, std::string& out) {
  size_t unchanged = reader_.takeRegion(region, unchangedRun());
  return {unchanged, takeEvents(out)};
}

// Copies runs of unchanged events as they stand and applies the rules to every other event.
MaybeError imageSSERewriter::takeEvents(std::string& out) {
  while (true) {
    auto piece = reader_.next(unchangedRun());
    if (!piece) return piece.error();
    if (!piece->unchanged.empty()) {
      out += piece->unchanged;
      continue;
    }
    if (!piece->taken) return std::nullopt;
    processEvent(*piece->taken, out);
    if (shrinkInput_) giveBackLargeEventInput();
  }
}

void imageSSERewriter::processEvent(const sseEventReader::event& event, std::string& out) {
  std::string_view data = event.data;
  if (trimSSEValue(data) == "[DONE]") {
    writeDone(out);
    return;
  }
  if (mayNeedRewrite(data) || (renumbers() && data.find("output_index") != std::string_view::npos)) {
    if (data.size() >= kLargeImageEventBytes && processLargeEvent(data, event.lines, out)) return;
    if (data.size() < kLargeImageEventBytes) {
      if (auto parsed = parseJsonWithLongStrings(data); parsed && parsed->is_object()) {
        processParsedEvent(*parsed, event.lines, out);
        return;
      }
    }
  }
  if (!event.asRead.empty()) {
    out += event.asRead;
  } else {
    writeSSEBlock(out, event.lines);
  }
}

// A large event, parsed with its long strings left where they lie; false when it is not an object.
// An image event's sources are taken from the input as they stand, and its image strings are
// never copied; the input buffer is given back once the event is done.
bool imageSSERewriter::processLargeEvent(std::string_view data, std::span<const std::string_view> lines,
                                         std::string& out) {
  auto document = parseJsonLeavingLongStrings(data, kReleasedStringBytes);
  if (!document || !document->value.is_object()) return false;
  Json& event = document->value;
  shrinkInput_ = true;
  if (!containsImageGeneration(event) || hasStringType(event, "response.failed") ||
      hasStringType(event, "response.incomplete")) {
    document->putBack();
    processParsedEvent(event, lines, out);
    return true;
  }
  std::unordered_set<const std::string*> imageStrings;
  forEachImageObjectString(event, 0, [&](std::string& string) { imageStrings.insert(&string); });
  document->putBack(imageStrings);
  state_.rememberResponse(event);
  state_.sawImage = true;
  ++state_.imageEvents;
  if (store_ && addImageSources(findImageSourcesInPlace(*document), *store_)) state_.storedImage = true;
  releaseImageStrings(event);
  if (hasStringType(event, "response.completed")) {
    writeImageCompletion(out, state_, &event);
    state_.completed = true;
    return true;
  }
  noteDroppedItem(event);
  return true;
}

// The large event has left the stream; the reader's buffer shrinks back to its usual size.
void imageSSERewriter::giveBackLargeEventInput() {
  shrinkInput_ = false;
  reader_.releaseConsumedInput();
}

void imageSSERewriter::storeImages(const Json& event) {
  state_.sawImage = true;
  ++state_.imageEvents;
  if (!store_) return;
  for (const std::string& source : extractImageSources(event)) {
    if (store_->add(source)) state_.storedImage = true;
  }
}

void imageSSERewriter::processParsedEvent(const Json& event, std::span<const std::string_view> lines,
                                          std::string& out) {
  state_.rememberResponse(event);
  bool imageEvent = containsImageGeneration(event);
  if (imageEvent) storeImages(event);
  if (hasStringType(event, "response.completed") && state_.sawImage) {
    writeImageCompletion(out, state_, &event);
    state_.completed = true;
    return;
  }
  if (hasStringType(event, "response.failed") || hasStringType(event, "response.incomplete")) {
    writeUpstreamEnd(event, lines, out);
    return;
  }
  if (imageEvent) {
    noteDroppedItem(event);
    return;
  }
  if (renumbers() && event.contains("output_index")) {
    writeRenumbered(event, lines, out);
    return;
  }
  writeSSEBlock(out, lines);
}

// An image item leaves the output where the upstream added it; the items after it move down.
void imageSSERewriter::noteDroppedItem(const Json& event) {
  auto index = event.find("output_index");
  if (index == event.end() || !index->is_number_integer()) return;
  auto& dropped = state_.droppedIndexes;
  int64_t value = index->get<int64_t>();
  if (std::ranges::find(dropped, value) == dropped.end()) {
    dropped.insert(std::ranges::upper_bound(dropped, value), value);
  }
}

// The event with its output index counted among the items Codex sees: its data lines become one,
// its other lines stay.
void imageSSERewriter::writeRenumbered(Json event, std::span<const std::string_view> lines, std::string& out) {
  Json& index = event["output_index"];
  if (!index.is_number_integer()) return writeSSEBlock(out, lines);
  int64_t upstream = index.get<int64_t>();
  auto below = std::ranges::lower_bound(state_.droppedIndexes, upstream) - state_.droppedIndexes.begin();
  if (below == 0) return writeSSEBlock(out, lines);
  index = upstream - below;
  bool dataWritten = false;
  for (std::string_view line : lines) {
    if (!line.starts_with("data:")) {
      out += line;
      out += '\n';
    } else if (!dataWritten) {
      dataWritten = true;
      out += "data: ";
      out += encodeJsonHtmlSafe(event);
      out += '\n';
    }
  }
  out += '\n';
}

// The upstream's own unsuccessful end passes, without image items in its output; nothing is
// completed after it.
void imageSSERewriter::writeUpstreamEnd(const Json& event, std::span<const std::string_view> lines, std::string& out) {
  state_.completed = true;
  auto response = event.find("response");
  if (!state_.sawImage || response == event.end() || !response->is_object()) return writeSSEBlock(out, lines);
  Json filtered = event;
  Json kept = Json::array();
  if (auto output = response->find("output"); output != response->end() && output->is_array()) {
    for (const Json& item : *output) {
      if (!containsImageGeneration(item)) kept.push_back(item);
    }
  }
  filtered["response"]["output"] = std::move(kept);
  std::string name = event.value("type", "");
  appendSSEEvent(out, name, filtered);
}

void imageSSERewriter::writeDone(std::string& out) {
  if (state_.sawImage && !state_.completed) {
    writeImageCompletion(out, state_, nullptr);
    state_.completed = true;
  }
  out += kDoneEvent;
}

MaybeError imageSSERewriter::finish(std::string& out) {
  if (auto last = reader_.lastEvent()) processEvent(*last, out);
  if (shrinkInput_) giveBackLargeEventInput();
  if (state_.sawImage && !state_.completed) return Error("上游事件流在完成之前结束");
  return std::nullopt;
}

void imageSSERewriter::logSummary() {
  if (logged_ || !state_.sawImage) return;
  logged_ = true;
  logEvent(logger_, "image.stream_transformed",
           formatText("events=%d response_id=%s", state_.imageEvents, logIdentifier(state_.responseID).c_str()));
}


}  // namespace varevo
