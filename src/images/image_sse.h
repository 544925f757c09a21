// The image-compatible event stream: a native Responses event stream rewritten on the fly so that
// image generation events and items leave the stream, their images go to the image store, and an
// answer without text of its own ends with a short assistant message about the image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/logger.h"
#include "images/image_store.h"
#include "platform/http_client.h"

namespace varevo {

// Longest line an event stream may carry.
inline constexpr size_t kMaxSSELineBytes = 64 * 1024 * 1024;
// The assistant text that stands in for a generated image.
inline constexpr std::string_view kImageGeneratedText = "图片已生成，并显示在当前对话中。";

// What one rewrite has seen so far.
struct imageSSEState {
  bool sawImage = false;
  bool storedImage = false;  // an image event gave an image the store recorded as new
  bool completed = false;    // the rewritten stream's completion has been written
  bool started = false;      // the upstream sent "response.created" or "response.in_progress"
  // Output indexes of the image items taken out, in ascending order; later items move down.
  std::vector<int64_t> droppedIndexes;
  std::string responseID;
  std::string model;
  int64_t createdAt = 0;  // Unix seconds
  int imageEvents = 0;

  // Takes the response id, model and creation time of an event's `response` object.
  void rememberResponse(const Json& event);
};

// Whether an object at most 8 levels down has a `type` or `kind` naming image generation.
bool containsImageGeneration(const Json& value);

// The data text of an event: its "data:" lines' values, trimmed, joined with line feeds.
std::string sseData(std::span<const std::string_view> lines);

// Appends the event's lines unchanged, each ended by a line feed, then the blank line.
void writeSSEBlock(std::string& out, std::span<const std::string_view> lines);

// Appends the end of a rewritten answer: the upstream's "response.completed" (or one built from
// the state when `upstreamCompleted` is null) without image items and, when the answer has no
// message and a new image was stored, the synthetic assistant message before it.
void writeImageCompletion(std::string& out, imageSSEState& state, const Json* upstreamCompleted);

// The rewrite, fed with the upstream's bytes as they arrive. Output for each event is appended
// as soon as the event's closing blank line has been read. Runs of events that pass unchanged are
// found by a fast scan and copied as they stand; only the other events are read line by line.
class imageSSERewriter {
 public:
  imageSSERewriter(imageStore* store, Logger logger);

  // Free space at the end of the input buffer for the next upstream read.
  std::span<char> inputSpace();
  // Takes `count` bytes just written into inputSpace(); fails for a line over 64 MiB.
  MaybeError consume(size_t count, std::string& out);

  // The bytes of the event being read, which the rewrite still holds.
  std::string_view unfinished() const { return {input_.get() + eventStart_, filled_ - eventStart_}; }
  struct regionResult {
    size_t unchanged;  // leading bytes of the region that are output as they stand
    MaybeError failure;
  };
  // Takes a region laid out by the caller: unfinished() followed by newly read bytes. The events
  // at its front that pass unchanged are left where they are for the caller to send; the rest is
  // taken as by consume, its output appended to `out`.
  regionResult takeRegion(std::string_view region, std::string& out);

  // The upstream ended normally: the last event. A stream that carried images but ended without
  // its own "[DONE]" or "response.completed" gets no completion: that is a failure.
  MaybeError finish(std::string& out);
  // Logs the rewrite's summary once, when it saw images.
  void logSummary();

  const imageSSEState& state() const { return state_; }

 private:
  struct lineSpan {
    size_t start;
    size_t length;
  };

  void passUnchangedEvents(std::string& out);
  void takeLine(size_t start, size_t end, std::string& out);
  void endEvent();
  void processEvent(std::string& out);
  void processParsedEvent(const Json& event, std::span<const std::string_view> lines, std::string& out);
  void storeImages(const Json& event);
  bool processLargeEvent(std::string_view data, std::string& out);
  void releaseConsumedInput();
  bool renumbers() const { return !state_.droppedIndexes.empty(); }
  void noteDroppedItem(const Json& event);
  void writeRenumbered(Json event, std::span<const std::string_view> lines, std::string& out);
  void writeUpstreamEnd(const Json& event, std::span<const std::string_view> lines, std::string& out);
  void writeDone(std::string& out);
  void reserveInput(size_t free);
  void compact();

  struct freeBytes {
    void operator()(char* bytes) const;
  };

  imageStore* store_;
  Logger logger_;
  imageSSEState state_;
  // Grown with realloc, which moves a large buffer's pages rather than copying them.
  std::unique_ptr<char, freeBytes> input_;
  size_t capacity_ = 0;    // bytes allocated for input_
  size_t filled_ = 0;      // bytes of input_ in use
  size_t lineStart_ = 0;   // the line being read
  size_t searched_ = 0;    // input_ before this holds no unhandled line feed
  size_t eventStart_ = 0;  // first byte the current event still needs
  bool scanned_ = false;   // the fast scan has already looked at the event at eventStart_
  std::vector<lineSpan> lines_;          // the current event's lines
  std::vector<std::string_view> views_;  // the same lines while the event is processed
  // A large event was taken: the input buffer gives its space back once the event has left it.
  bool shrinkInput_ = false;
  bool logged_ = false;
};

// Rewrites a whole stream from `source`, handing the output to `write` event by event. A read
// failure, an overlong line or a failed write ends it with that error.
MaybeError transformImageSSE(platform::bodyReader& source, const std::function<MaybeError(std::string_view)>& write,
                             imageStore* store, const Logger& logger);

// The body the proxy sends to Codex in place of a native event stream. Reading pulls from the
// upstream only when no rewritten output is waiting, so the rewrite keeps pace with Codex.
// Closing closes the upstream once.
std::unique_ptr<platform::bodyReader> newImageCompatibleSSEBody(std::unique_ptr<platform::bodyReader> source,
                                                                  std::shared_ptr<imageStore> store, Logger logger);

}  // namespace varevo
