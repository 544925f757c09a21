#include "images/image_sse.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/format.h"
#include "common/text.h"
#include "images/image_capture.h"

namespace varevo {

namespace {

constexpr size_t kInitialInputBytes = 65536;
constexpr size_t kMinReadSpace = 16384;
constexpr int kMaxImageGenerationDepth = 8;
constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";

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

bool hasStringType(const Json& value, std::string_view type) {
  if (!value.is_object()) return false;
  auto member = value.find("type");
  return member != value.end() && member->is_string() && member->get_ref<const std::string&>() == type;
}

bool lowerAsciiEquals(std::string_view text, size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// At an "r": the member name "response", or a created, in-progress or completed type.
bool responseMarkerAt(std::string_view text, size_t at) {
  constexpr std::string_view kResponse = "response";
  if (text.size() - at < kResponse.size() || std::memcmp(text.data() + at, kResponse.data(), kResponse.size()) != 0) {
    return false;
  }
  std::string_view rest = text.substr(at + kResponse.size());
  if (at > 0 && text[at - 1] == '"' && rest.starts_with('"')) return true;
  return rest.starts_with(".created") || rest.starts_with(".in_progress") || rest.starts_with(".completed");
}

// At an "_": "image_generation" in any letter case.
bool imageGenerationAt(std::string_view text, size_t at) {
  return at >= 5 && lowerAsciiEquals(text, at - 5, "image_generation");
}

bool markerAt(std::string_view text, size_t at) {
  switch (text[at]) {
    case 'r':
      return responseMarkerAt(text, at);
    case '_':
      return imageGenerationAt(text, at);
    case '\\':
      return at + 1 < text.size() && text[at + 1] == 'u';
    default:
      return false;
  }
}

// The high bit of every byte of `word` that equals `byte`.
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kLowBits = kEveryByte * 0x7F;
uint64_t bytesEqual(uint64_t word, unsigned char byte) {
  uint64_t x = word ^ (kEveryByte * byte);
  return ~(((x & kLowBits) + kLowBits) | x | kLowBits);
}

// Whether decoding the event could change anything. Without a `response` member, a created,
// in-progress or completed type, or an image generation marker (none of which JSON can spell
// without these bytes or a \u escape), the event is written unchanged whatever it holds, so
// plain text events skip the JSON decoder. Eight bytes at a time, looking closer only at the
// bytes "r", "_" and "\\".
bool mayNeedDecoding(std::string_view data) {
  size_t at = 0;
  for (; at + 8 <= data.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + at, sizeof word);
    uint64_t candidates = bytesEqual(word, 'r') | bytesEqual(word, '_') | bytesEqual(word, '\\');
    for (; candidates != 0; candidates &= candidates - 1) {
      if (markerAt(data, at + static_cast<size_t>(std::countr_zero(candidates)) / 8)) return true;
    }
  }
  for (; at < data.size(); ++at) {
    if (markerAt(data, at)) return true;
  }
  return false;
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
    inProgress["output"] = kept.empty() ? Json(nullptr) : kept;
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
  if (input_.empty()) input_.resize(kInitialInputBytes);
  if (input_.size() - filled_ < kMinReadSpace) {
    compact();
    if (input_.size() - filled_ < kMinReadSpace) input_.resize(input_.size() * 2);
  }
  return {input_.data() + filled_, input_.size() - filled_};
}

// Moves the bytes the current event still needs to the front of the buffer.
void imageSSERewriter::compact() {
  size_t shift = eventStart_;
  if (shift == 0) return;
  std::memmove(input_.data(), input_.data() + shift, filled_ - shift);
  filled_ -= shift;
  lineStart_ -= shift;
  searched_ -= shift;
  eventStart_ = 0;
  for (lineSpan& line : lines_) line.start -= shift;
}

MaybeError imageSSERewriter::consume(size_t count, std::string& out) {
  filled_ += count;
  while (searched_ < filled_) {
    const void* found = std::memchr(input_.data() + searched_, '\n', filled_ - searched_);
    if (!found) {
      searched_ = filled_;
      break;
    }
    size_t end = static_cast<const char*>(found) - input_.data();
    if (end - lineStart_ > kMaxSSELineBytes) return Error("事件流的一行超过 64 MiB");
    takeLine(lineStart_, end, out);
    lineStart_ = searched_ = end + 1;
    if (lines_.empty()) eventStart_ = lineStart_;
  }
  if (filled_ - lineStart_ > kMaxSSELineBytes) return Error("事件流的一行超过 64 MiB");
  return std::nullopt;
}

void imageSSERewriter::takeLine(size_t start, size_t end, std::string& out) {
  for (int i = 0; i < 2 && end > start && input_[end - 1] == '\r'; ++i) --end;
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
    std::string_view view(input_.data() + line.start, line.length);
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
  if (mayNeedDecoding(data)) {
    if (auto event = parseJson(data); event && event->is_object()) {
      processParsedEvent(*event, views_, out);
      return;
    }
  }
  // The event's bytes as read, when they already are its lines each ended by one line feed and
  // followed by the blank line.
  size_t rawStart = lines_.front().start;
  if (lineStart_ < filled_ && lineStart_ == rawStart + textBytes && input_[lineStart_] == '\n') {
    out.append(input_, rawStart, textBytes + 1);
  } else {
    writeSSEBlock(out, views_);
  }
}

void imageSSERewriter::processParsedEvent(const Json& event, std::span<const std::string_view> lines,
                                          std::string& out) {
  state_.rememberResponse(event);
  bool imageEvent = containsImageGeneration(event);
  if (imageEvent) {
    state_.sawImage = true;
    ++state_.imageEvents;
    if (store_) {
      for (const std::string& source : extractImageSources(event)) {
        if (store_->add(source)) state_.storedImage = true;
      }
    }
  }
  if (hasStringType(event, "response.completed") && state_.sawImage) {
    writeImageCompletion(out, state_, &event);
    state_.completed = true;
    return;
  }
  if (!imageEvent) writeSSEBlock(out, lines);
}

void imageSSERewriter::writeDone(std::string& out) {
  if (state_.sawImage && !state_.completed) {
    writeImageCompletion(out, state_, nullptr);
    state_.completed = true;
  }
  out += kDoneEvent;
}

void imageSSERewriter::finish(std::string& out) {
  if (lineStart_ < filled_) {
    size_t start = lineStart_;
    lineStart_ = searched_ = filled_;
    takeLine(start, filled_, out);
  }
  if (!lines_.empty()) {
    processEvent(out);
    lines_.clear();
  }
  if (state_.sawImage && !state_.completed) writeDone(out);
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
      rewriter.finish(out);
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
      pullUpstream();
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

  // Blocks on the upstream only while no rewritten output waits.
  void pullUpstream() {
    std::span<char> space;
    {
      std::lock_guard lock(mu_);
      space = rewriter_.inputSpace();
    }
    auto count = source_->read(space.data(), space.size());
    std::lock_guard lock(mu_);
    if (!count) {
      failure_ = count.error();
    } else if (*count == 0) {
      rewriter_.finish(pending_);
      ended_ = true;
    } else {
      failure_ = rewriter_.consume(*count, pending_);
      if (!failure_) return;
    }
    source_->close();
    rewriter_.logSummary();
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
