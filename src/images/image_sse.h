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
#include "images/sse_event_reader.h"
#include "platform/http_client.h"

namespace varevo {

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

// Appends the end of a rewritten answer: the upstream's "response.completed" (or one built from
// the state when `upstreamCompleted` is null) without image items and, when the answer has no
// message and a new image was stored, the synthetic assistant message before it.
void writeImageCompletion(std::string& out, imageSSEState& state, const Json* upstreamCompleted);

// The rewrite, fed with the upstream's bytes as they arrive. Output for each event is appended
// as soon as the event's closing blank line has been read. Runs of events that pass unchanged are
// found by a fast scan and copied as they stand; only the other events are read line by line.
// The framing is the event reader's; what follows are the image rules for the events it gives.
class imageSSERewriter {
 public:
  imageSSERewriter(imageStore* store, Logger logger);

  // Free space at the end of the input buffer for the next upstream read.
  std::span<char> inputSpace() { return reader_.inputSpace(); }
  // Takes `count` bytes just written into inputSpace(); fails for a line over 64 MiB.
  MaybeError consume(size_t count, std::string& out);

  // The bytes of the event being read, which the rewrite still holds.
  std::string_view unfinished() const { return reader_.unfinished(); }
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
  sseEventReader::unchangedRun unchangedRun() const;
  MaybeError takeEvents(std::string& out);
  void processEvent(const sseEventReader::event& event, std::string& out);
  void processParsedEvent(const Json& event, std::span<const std::string_view> lines, std::string& out);
  void storeImages(const Json& event);
  bool processLargeEvent(std::string_view data, std::span<const std::string_view> lines, std::string& out);
  void giveBackLargeEventInput();
  bool renumbers() const { return !state_.droppedIndexes.empty(); }
  void noteDroppedItem(const Json& event);
  void writeRenumbered(Json event, std::span<const std::string_view> lines, std::string& out);
  void writeUpstreamEnd(const Json& event, std::span<const std::string_view> lines, std::string& out);
  void writeDone(std::string& out);

  imageStore* store_;
  Logger logger_;
  imageSSEState state_;
  sseEventReader reader_;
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
