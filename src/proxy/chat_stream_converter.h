// The chat-completions chunk stream converted, as it arrives, into the Responses event stream
// Codex reads. A pure, incremental component: bytes of the upstream's event stream go in, the
// Responses events they complete come out, and the end of the upstream (normal or failed) closes
// the stream with exactly one final event.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/responses_stream_writer.h"

namespace varevo {

struct simpleChatChunk;

// Longest event (its data lines together) the converter takes.
inline constexpr size_t kMaxChatEventBytes = 64 * 1024 * 1024;

// A chat answer's "usage" in Responses terms; zeros where it gives none, the total computed when
// it is missing.
responsesUsage chatUsage(const Json& usage);

class chatStreamConverter {
 public:
  // `model` names the answer until the upstream's chunks name theirs, and in failure texts.
  explicit chatStreamConverter(std::string model,
                               std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

  // "response.created", at once when the answer begins; the other calls write it when needed.
  void start(std::string& out) { writer_.start(out); }
  // Takes the next bytes of the upstream's body; appends the events they complete to `out`.
  // After the stream has ended, input is ignored.
  void feed(std::string_view bytes, std::string& out);
  // The upstream's body ended normally. A stream that ended with "[DONE]" or a finish reason is
  // completed ("response.incomplete" for the reasons "length" and "content_filter"); any other
  // ends with "response.failed".
  void finish(std::string& out);
  // Reading the upstream failed with `cause`: "response.failed", unless the stream had ended.
  void fail(std::string_view cause, std::string& out);

  // Whether the final event has been written.
  bool ended() const { return writer_.ended(); }
  // Why the stream failed (for the log), empty while it has not.
  const std::string& failure() const { return failure_; }

 private:
  void takeLine(std::string_view line, std::string& out);
  void dispatch(std::string& out);
  void takeChunk(std::string_view data, std::string& out);
  void takeSimpleChunk(const simpleChatChunk& chunk, std::string& out);
  void takeDelta(const Json& delta, std::string& out);
  void takeToolCall(const Json& call, std::string& out);
  void endNormally(std::string& out);
  void failWith(std::string cause, std::string message, std::string& out);

  std::string model_;
  responsesStreamWriter writer_;
  std::string line_;  // the unfinished line
  std::string data_;  // the current event's data lines, joined by line feeds
  bool hasData_ = false;
  std::string finishReason_;
  responsesUsage usage_;
  std::string lastCallKey_;
  size_t unindexedCalls_ = 0;
  std::string failure_;
};

}  // namespace varevo
