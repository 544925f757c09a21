// The writer behind the diagnostic log: callers only queue their line; one background thread
// appends the queued lines in batches to the file, which it keeps open, in the order the calls
// returned, and moves a log that would pass its bound to one previous file ("<path>.1").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo {

// A log that would grow past this with the next batch moves to "<path>.1" first.
inline constexpr uint64_t kDiagnosticLogLimit = 5 << 20;
// Bytes of queued lines. A line that finds the queue full is dropped and counted; the count is
// logged as "varevo.log_dropped" once there is room again.
inline constexpr size_t kDiagnosticQueueLimit = 4 << 20;
// How long closing waits for a write in progress that is stuck in the disk before it gives up.
inline constexpr std::chrono::seconds kDiagnosticCloseWait{10};

// Appends `data` to the file at `path` in one write, creating the file when missing.
using logAppender = std::function<MaybeError(std::string_view path, std::string_view data)>;

class diagnosticLogWriter {
 public:
  // `append` is the platform's appendFile unless a test puts a failing or stalling one in.
  explicit diagnosticLogWriter(std::string path, logAppender append = {});
  diagnosticLogWriter(const diagnosticLogWriter&) = delete;
  diagnosticLogWriter& operator=(const diagnosticLogWriter&) = delete;
  ~diagnosticLogWriter();  // closes

  // Queues one line stamped with the current local time; never waits for the disk. When the
  // writer has ended (after close), the caller writes the line itself.
  void log(std::string_view event, std::string_view detail);

  // Waits until every line queued before the call has been written or given up on.
  void flush();

  // Writes every line queued so far on the calling thread, then ends the writer thread. When a
  // write in progress is stuck in the disk for longer than kDiagnosticCloseWait, it gives up with
  // a note on stderr and leaves the lines to the writer thread.
  void close();

 private:
  struct state;
  std::shared_ptr<state> state_;
};

}  // namespace varevo
