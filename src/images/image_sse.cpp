#include "images/image_sse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "common/format.h"
#include "common/text.h"
#include "images/image_capture.h"
#include "images/image_sse_scan.h"
#include "images/long_string_json.h"

namespace varevo {

namespace {

constexpr size_t kInitialInputBytes = 65536;
constexpr size_t kMinReadSpace = 16384;
// Longest unfinished event that the body moves into the caller's buffer ahead of an upstream read.
constexpr size_t kMaxCarriedBytes = 4096;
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

// trimSpace, decoding only when an end is not ASCII once ASCII white space is gone.
std::string_view trimmedValue(std::string_view text) {
  auto asciiSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && asciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && asciiSpace(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trimSpace(text);
}

// The events at the front of `bytes` that pass unchanged, none longer than a line may be (longer
// ones are read line by line, where the limit is checked).
size_t unchangedPrefix(std::string_view bytes) { return unchangedEventsLength(bytes.substr(0, kMaxSSELineBytes)); }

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

std::string sseData(std::span<const std::string_view> lines) {
  std::string data;
  bool first = true;
  for (std::string_view line : lines) {
    if (!line.starts_with("data:")) continue;
    if (!first) data += '\n';
    data += trimSpace(line.substr(5));
    first = false;
  }
  return data;
}

void writeSSEBlock(std::string& out, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  out += '\n';
}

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

std::span<char> imageSSERewriter::inputSpace() {
  if (capacity_ - filled_ < kMinReadSpace) {
    compact();
    reserveInput(kMinReadSpace);
  }
  return {input_.get() + filled_, capacity_ - filled_};
}

// Makes room for `free` more bytes after those in use, doubling the buffer as often as needed.
void imageSSERewriter::reserveInput(size_t free) {
  if (input_ && capacity_ - filled_ >= free) return;
  size_t capacity = std::max(kInitialInputBytes, capacity_ * 2);
  while (capacity - filled_ < free) capacity *= 2;
  auto* grown = static_cast<char*>(std::realloc(input_.get(), capacity));
  if (!grown) throw std::bad_alloc();
  (void)input_.release();
  input_.reset(grown);
  capacity_ = capacity;
}

void imageSSERewriter::freeBytes::operator()(char* bytes) const { std::free(bytes); }

// Moves the bytes the current event still needs to the front of the buffer.
void imageSSERewriter::compact() {
  size_t shift = eventStart_;
  if (shift == 0) return;
  std::memmove(input_.get(), input_.get() + shift, filled_ - shift);
  filled_ -= shift;
  lineStart_ -= shift;
  searched_ -= shift;
  eventStart_ = 0;
  for (lineSpan& line : lines_) line.start -= shift;
}

MaybeError imageSSERewriter::consume(size_t count, std::string& out) {
  filled_ += count;
  while (true) {
    if (!scanned_) passUnchangedEvents(out);
    const void* found = std::memchr(input_.get() + searched_, '\n', filled_ - searched_);
    if (!found) break;
    size_t end = static_cast<const char*>(found) - input_.get();
    if (end - lineStart_ > kMaxSSELineBytes) return Error("事件流的一行超过 64 MiB");
    takeLine(lineStart_, end, out);
    lineStart_ = searched_ = end + 1;
    if (lines_.empty()) endEvent();
    if (shrinkInput_) releaseConsumedInput();
  }
  searched_ = filled_;
  if (filled_ - lineStart_ > kMaxSSELineBytes) return Error("事件流的一行超过 64 MiB");
  return std::nullopt;
}

// Copies the events at eventStart_ that pass unchanged in one piece; the event after them is
// then read line by line.
void imageSSERewriter::passUnchangedEvents(std::string& out) {
  size_t length = renumbers() ? 0 : unchangedPrefix(unfinished());
  out.append(input_.get() + eventStart_, length);
  eventStart_ = lineStart_ = searched_ = eventStart_ + length;
  scanned_ = eventStart_ < filled_;
}

// The next line starts a new event (after the last one ended or a blank line was skipped).
void imageSSERewriter::endEvent() {
  eventStart_ = lineStart_;
  scanned_ = false;
}

imageSSERewriter::regionResult imageSSERewriter::takeRegion(std::string_view region, std::string& out) {
  size_t unchanged = renumbers() ? 0 : unchangedPrefix(region);
  std::string_view rest = region.substr(unchanged);
  filled_ = lineStart_ = searched_ = eventStart_ = 0;
  lines_.clear();
  reserveInput(rest.size());
  if (!rest.empty()) std::memcpy(input_.get(), rest.data(), rest.size());
  scanned_ = !rest.empty();
  return {unchanged, consume(rest.size(), out)};
}

void imageSSERewriter::takeLine(size_t start, size_t end, std::string& out) {
  for (int i = 0; i < 2 && end > start && input_.get()[end - 1] == '\r'; ++i) --end;
  if (end > start) {
    lines_.push_back({start, end - start});
    return;
  }
  if (lines_.empty()) return;
  processEvent(out);
  lines_.clear();
}

void imageSSERewriter::processEvent(std::string& out) {
  views_.clear();
  size_t textBytes = 0;
  size_t dataLines = 0;
  for (const lineSpan& line : lines_) {
    std::string_view view(input_.get() + line.start, line.length);
    views_.push_back(view);
    textBytes += line.length + 1;
    if (view.starts_with("data:")) ++dataLines;
  }
  // A single data line needs no joining, the usual case.
  std::string joined;
  std::string_view data;
  if (dataLines == 1) {
    auto line = std::ranges::find_if(views_, [](std::string_view view) { return view.starts_with("data:"); });
    data = trimmedValue(line->substr(5));
  } else if (dataLines > 1) {
    joined = sseData(views_);
    data = joined;
  }
  if (trimmedValue(data) == "[DONE]") {
    writeDone(out);
    return;
  }
  if (mayNeedRewrite(data) || (renumbers() && data.find("output_index") != std::string_view::npos)) {
    if (data.size() >= kLargeImageEventBytes && processLargeEvent(data, out)) return;
    if (data.size() < kLargeImageEventBytes) {
      if (auto event = parseJsonWithLongStrings(data); event && event->is_object()) {
        processParsedEvent(*event, views_, out);
        return;
      }
    }
  }
  // The event's bytes as read, when they already are its lines each ended by one line feed and
  // followed by the blank line.
  size_t rawStart = lines_.front().start;
  if (lineStart_ < filled_ && lineStart_ == rawStart + textBytes && input_.get()[lineStart_] == '\n') {
    out.append(input_.get() + rawStart, textBytes + 1);
  } else {
    writeSSEBlock(out, views_);
  }
}

// A large event, parsed with its long strings left where they lie; false when it is not an object.
// An image event's sources are taken from the input as they stand, and its image strings are
// never copied; the input buffer is given back once the event is done.
bool imageSSERewriter::processLargeEvent(std::string_view data, std::string& out) {
  auto document = parseJsonLeavingLongStrings(data, kReleasedStringBytes);
  if (!document || !document->value.is_object()) return false;
  Json& event = document->value;
  shrinkInput_ = true;
  if (!containsImageGeneration(event) || hasStringType(event, "response.failed") ||
      hasStringType(event, "response.incomplete")) {
    document->putBack();
    processParsedEvent(event, views_, out);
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

// Moves the bytes not yet handled to the front and gives a large buffer's rest back.
void imageSSERewriter::releaseConsumedInput() {
  shrinkInput_ = false;
  compact();
  if (capacity_ <= kInitialInputBytes || filled_ > kInitialInputBytes) return;
  auto* shrunk = static_cast<char*>(std::realloc(input_.get(), kInitialInputBytes));
  if (!shrunk) return;
  (void)input_.release();
  input_.reset(shrunk);
  capacity_ = kInitialInputBytes;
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
  if (lineStart_ < filled_) {
    size_t start = lineStart_;
    lineStart_ = searched_ = filled_;
    takeLine(start, filled_, out);
  }
  if (!lines_.empty()) {
    processEvent(out);
    lines_.clear();
  }
  if (state_.sawImage && !state_.completed) return Error("上游事件流在完成之前结束");
  return std::nullopt;
}

void imageSSERewriter::logSummary() {
  if (logged_ || !state_.sawImage) return;
  logged_ = true;
  logEvent(logger_, "image.stream_transformed",
           formatText("events=%d response_id=%s", state_.imageEvents, logIdentifier(state_.responseID).c_str()));
}

MaybeError transformImageSSE(platform::bodyReader& source, const std::function<MaybeError(std::string_view)>& write,
                             imageStore* store, const Logger& logger) {
  imageSSERewriter rewriter(store, logger);
  std::string out;
  MaybeError result;
  while (!result) {
    std::span<char> space = rewriter.inputSpace();
    auto count = source.read(space.data(), space.size());
    if (!count) {
      result = count.error();
      break;
    }
    bool ended = *count == 0;
    if (ended) {
      result = rewriter.finish(out);
    } else {
      result = rewriter.consume(*count, out);
    }
    if (!out.empty()) {
      if (auto failure = write(out)) result = failure;
      out.clear();
    }
    if (ended) break;
  }
  rewriter.logSummary();
  return result;
}

namespace {

class imageCompatibleSSEBody : public platform::bodyReader {
 public:
  imageCompatibleSSEBody(std::unique_ptr<platform::bodyReader> source, std::shared_ptr<imageStore> store, Logger logger)
      : source_(std::move(source)), store_(std::move(store)), rewriter_(store_.get(), std::move(logger)) {}

  ~imageCompatibleSSEBody() override { close(); }

  Result<size_t> read(char* data, size_t size) override {
    while (true) {
      if (closed_) return fail("事件流已关闭", ErrorKind::closed);
      if (pendingAt_ < pending_.size()) return takePending(data, size);
      if (failure_) return std::unexpected(*failure_);
      if (ended_) return 0;
      if (size_t unchanged = pullUpstream(data, size)) return unchanged;
    }
  }

  void close() override {
    if (closed_.exchange(true)) return;
    source_->close();
    std::lock_guard lock(mu_);
    rewriter_.logSummary();
  }

 private:
  size_t takePending(char* data, size_t size) {
    size_t count = std::min(size, pending_.size() - pendingAt_);
    std::memcpy(data, pending_.data() + pendingAt_, count);
    pendingAt_ += count;
    if (pendingAt_ == pending_.size()) {
      pending_.clear();
      pendingAt_ = 0;
    }
    return count;
  }

  // Reads the upstream once, blocking only while no rewritten output waits. While the event being
  // read is short, it is moved to the front of the caller's buffer and the upstream reads in
  // behind it, so that the unchanged events at the front are returned where they lie (their
  // length is the result); other output waits in pending_.
  size_t pullUpstream(char* data, size_t size) {
    std::unique_lock lock(mu_);
    std::string_view carried = rewriter_.unfinished();
    size_t carriedBytes = carried.size();
    bool direct = carriedBytes <= kMaxCarriedBytes && carriedBytes * 4 <= size;
    std::span<char> space;
    if (direct) {
      if (carriedBytes) std::memcpy(data, carried.data(), carriedBytes);  // nothing carried at first: no buffer yet
      space = {data + carriedBytes, size - carriedBytes};
    } else {
      space = rewriter_.inputSpace();
    }
    lock.unlock();
    auto count = source_->read(space.data(), space.size());
    lock.lock();
    size_t unchanged = 0;
    if (!count) {
      failure_ = count.error();
    } else if (*count == 0) {
      failure_ = rewriter_.finish(pending_);
      ended_ = true;
    } else if (direct) {
      auto taken = rewriter_.takeRegion({data, carriedBytes + *count}, pending_);
      unchanged = taken.unchanged;
      failure_ = std::move(taken.failure);
    } else {
      failure_ = rewriter_.consume(*count, pending_);
    }
    if (failure_ || ended_) {
      source_->close();
      rewriter_.logSummary();
    }
    return unchanged;
  }

  std::unique_ptr<platform::bodyReader> source_;
  std::shared_ptr<imageStore> store_;
  std::mutex mu_;  // guards rewriter_ between the reading task and close()
  imageSSERewriter rewriter_;
  std::string pending_;
  size_t pendingAt_ = 0;
  MaybeError failure_;
  bool ended_ = false;
  std::atomic<bool> closed_ = false;
};

}  // namespace

std::unique_ptr<platform::bodyReader> newImageCompatibleSSEBody(std::unique_ptr<platform::bodyReader> source,
                                                                  std::shared_ptr<imageStore> store, Logger logger) {
  return std::make_unique<imageCompatibleSSEBody>(std::move(source), std::move(store), std::move(logger));
}

}  // namespace varevo
