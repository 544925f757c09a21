// The framing of a Server-Sent-Events stream that arrives in pieces: lines ended by a line feed or
// CR LF, "data:" fields, events ended by a blank line, the event being read carried from one read
// to the next, and the bound on a line's length. It knows nothing of what the events say.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace varevo {

// Longest line an event stream may carry.
inline constexpr size_t kMaxSSELineBytes = 64 * 1024 * 1024;

// The data text of an event: its "data:" lines' values, trimmed, joined with line feeds.
std::string sseData(std::span<const std::string_view> lines);

// Appends the event's lines unchanged, each ended by a line feed, then the blank line.
void writeSSEBlock(std::string& out, std::span<const std::string_view> lines);

// A field value trimmed as trimSpace trims it, without decoding when its ends are plain ASCII.
std::string_view trimSSEValue(std::string_view text);

// Reads events out of a buffer the caller fills. Runs of complete events that the caller passes
// as they stand (as a run function tells) come out in one piece; every other event comes out
// whole once its closing blank line has been read, without line ends, carriage returns (two at
// most before a line feed) or blank lines. A blank line with no event before it ends nothing.
class sseEventReader {
 public:
  // The length of the complete events at the front of `bytes`, which starts where an event does,
  // that pass as they stand.
  using unchangedRun = size_t (*)(std::string_view bytes);

  struct event {
    std::span<const std::string_view> lines;  // the non-empty lines, without their line ends
    std::string_view data;                    // sseData of the lines
    // The event's bytes as read when they already are its lines, each ended by one line feed,
    // followed by the blank line "\n"; empty otherwise.
    std::string_view asRead;
  };
  // What next() found: a run of unchanged events, an event, or neither when it needs more input.
  struct piece {
    std::string_view unchanged;
    std::optional<event> taken;
  };

  // Free space at the end of the buffer for the next read; at least 16 KiB.
  std::span<char> inputSpace();
  // Takes `count` bytes just written into inputSpace().
  void added(size_t count) { filled_ += count; }
  // The bytes of the event being read, which the reader still holds.
  std::string_view unfinished() const { return {input_.get() + eventStart_, filled_ - eventStart_}; }
  // Starts again from a region laid out by the caller: unfinished() followed by newly read bytes.
  // The run at its front, by `run`, stays where it is (its length is the result); the reader
  // holds the rest.
  size_t takeRegion(std::string_view region, unchangedRun run);

  // The next piece of the bytes added so far; the views it gives stay valid until the next call.
  // `run`, when given, is asked wherever an event begins. Fails for a line over 64 MiB.
  Result<piece> next(unchangedRun run);
  // The stream has ended: the event its last lines form, without the blank line that would have
  // ended it.
  std::optional<event> lastEvent();

  // Moves the bytes still needed to the front and gives a large buffer's rest back; the views of
  // the last event end with it.
  void releaseConsumedInput();

 private:
  struct lineSpan {
    size_t start;
    size_t length;
  };

  bool takeLine(size_t start, size_t end);
  event currentEvent(size_t blankLine);
  void endEvent();
  void reserveInput(size_t free);
  void compact();

  struct freeBytes {
    void operator()(char* bytes) const;
  };

  // Grown with realloc, which moves a large buffer's pages rather than copying them.
  std::unique_ptr<char, freeBytes> input_;
  size_t capacity_ = 0;    // bytes allocated for input_
  size_t filled_ = 0;      // bytes of input_ in use
  size_t lineStart_ = 0;   // the line being read
  size_t searched_ = 0;    // input_ before this holds no unhandled line feed
  size_t eventStart_ = 0;  // first byte the current event still needs
  bool scanned_ = false;   // the run function has already looked at the event at eventStart_
  std::vector<lineSpan> lines_;          // the current event's lines
  std::vector<std::string_view> views_;  // the same lines once the event is taken
  std::string joined_;                   // the data of the event taken, when it has several data lines
};

}  // namespace varevo
