#include "app/diagnostic_log_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/diagnostic_log.h"
#include "common/format.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace varevo {

namespace {

// A batch buffer that grew this large during a flood is given back once written.
constexpr size_t kKeptBufferBytes = 256 << 10;
// Lines that follow the first one of a batch within this time, or until the batch holds
// kBatchBytes, go out in the same write: one wake-up and one write for many requests.
constexpr std::chrono::milliseconds kBatchWindow{50};
constexpr size_t kBatchBytes = 64 << 10;

uint64_t currentSize(const std::string& path) {
  auto size = platform::fileSize(path);
  return size ? *size : 0;
}

// The log file, kept open between batches. One look at the path before each batch gives its size
// and tells whether the path still names the open file: the user may delete or move the log at
// any time, and the next batch then starts a new one. Opened again after a move to the previous
// file and after a failed write.
class openLogFile {
 public:
  explicit openLogFile(const std::string& path) : path_(path) {}

  // The size of the file at the path, 0 when there is none.
  uint64_t size() {
    if (file_) {
      if (auto size = file_->sizeWhileNamed()) return *size;
      file_.reset();
    }
    return currentSize(path_);
  }

  MaybeError append(std::string_view batch) {
    if (!file_) {
      auto opened = platform::appendingFile::open(path_);
      if (!opened && opened.error().kind == ErrorKind::notFound) {
        platform::createDirectories(platform::parentPath(path_));
        opened = platform::appendingFile::open(path_);
      }
      if (!opened) return opened.error();
      file_ = std::move(*opened);
    }
    auto failed = file_->append(batch);
    if (failed) file_.reset();
    return failed;
  }

  void close() { file_.reset(); }

 private:
  const std::string& path_;
  std::optional<platform::appendingFile> file_;
};

}  // namespace

struct diagnosticLogWriter::state {
  state(std::string logPath, logAppender appender) : path(std::move(logPath)), append(std::move(appender)) {}

  const std::string path;
  const logAppender append;  // when empty, batches go to `file`

  std::mutex mutex;
  std::condition_variable wake;      // the writer thread: lines queued, a batch done, or closed
  std::condition_variable progress;  // flush and close: a batch is done
  std::string queue;                 // guarded by mutex: lines not yet taken for writing
  uint64_t queuedLines = 0;          // guarded by mutex: lines ever queued
  uint64_t doneLines = 0;            // guarded by mutex: lines written or given up on
  uint64_t droppedLines = 0;         // guarded by mutex: lines refused by a full queue, not yet reported
  int flushing = 0;                  // guarded by mutex: callers of flush waiting; the batch goes out now
  bool writing = false;              // guarded by mutex: a batch is being written, by one thread only
  bool closed = false;               // guarded by mutex; from then on callers write themselves
  int64_t stampSecond = -1;          // guarded by mutex: the second that `stamp` shows
  std::string stamp;                 // guarded by mutex

  // Owned by the thread that holds `writing` (or, once closed, the mutex): the open log file and
  // the write failure in progress, reported on stderr when it starts and in the log when writing
  // works again.
  openLogFile file{path};
  std::optional<Error> failure;
  std::string failingSince;
  uint64_t lostLines = 0;

  // The local time of this second; taken under the lock, so that stamps never go back in the file.
  std::string_view stampNowLocked() {
    auto now = std::chrono::system_clock::now();
    int64_t second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (second != stampSecond) {
      stamp = platform::localTimeRFC3339(now);
      stampSecond = second;
    }
    return stamp;
  }

  void appendLineLocked(std::string& out, std::string_view event, std::string_view detail) {
    appendDiagnosticLine(out, stampNowLocked(), event, detail);
    ++queuedLines;
  }

  void reportDropsLocked(std::string& out) {
    if (droppedLines == 0) return;
    appendLineLocked(out, "varevo.log_dropped", formatText("lines=%llu reason=queue_full",
                                                           static_cast<unsigned long long>(droppedLines)));
    droppedLines = 0;
  }

  void log(std::string_view event, std::string_view detail) {
    std::unique_lock lock(mutex);
    if (closed) return writeDirectlyLocked(event, detail);
    size_t lineBytes = event.size() + detail.size() + stamp.size() + 5;
    bool writerIdle = queue.empty();
    if (queue.size() + lineBytes > kDiagnosticQueueLimit) {
      ++droppedLines;
      lock.unlock();
      if (writerIdle) wake.notify_one();  // a line larger than the whole queue: its count is due now
      return;
    }
    reportDropsLocked(queue);
    appendLineLocked(queue, event, detail);
    bool batchFull = queue.size() >= kBatchBytes && queue.size() - lineBytes < kBatchBytes;
    lock.unlock();
    if (writerIdle || batchFull) wake.notify_one();
  }

  void writeDirectlyLocked(std::string_view event, std::string_view detail) {
    std::string line;
    appendLineLocked(line, event, detail);
    writeBatch(line, 1);
    doneLines = queuedLines;
  }

  void flush() {
    std::unique_lock lock(mutex);
    uint64_t target = queuedLines;
    ++flushing;
    wake.notify_one();
    progress.wait(lock, [&] { return doneLines >= target || closed; });
    --flushing;
  }

  // Writes what is queued on the calling thread, after a batch in progress, so that closing needs
  // no help from the writer thread (which may not even run while a process exits). False when a
  // batch in progress did not end within the wait.
  bool close() {
    std::unique_lock lock(mutex);
    auto deadline = std::chrono::steady_clock::now() + kDiagnosticCloseWait;
    std::string batch;
    while (!closed) {
      if (!progress.wait_until(lock, deadline, [&] { return !writing; })) return false;
      reportDropsLocked(queue);
      if (queue.empty()) {
        closed = true;
      } else {
        writeQueuedLocked(lock, batch);
      }
    }
    wake.notify_one();
    file.close();
    if (failure) {
      std::fprintf(stderr, "诊断日志有 %llu 行未能写入 %s。\n", static_cast<unsigned long long>(lostLines),
                   path.c_str());
      failure.reset();
    }
    return true;
  }

  void runWriter() {
    std::string batch;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return closed || (!writing && (!queue.empty() || droppedLines > 0)); });
      wake.wait_for(lock, kBatchWindow, [&] { return closed || flushing > 0 || queue.size() >= kBatchBytes; });
      if (closed) return;
      if (writing) continue;
      reportDropsLocked(queue);
      writeQueuedLocked(lock, batch);
    }
  }

  // Takes the whole queue and writes it with the lock released; `batch` is the buffer to reuse.
  void writeQueuedLocked(std::unique_lock<std::mutex>& lock, std::string& batch) {
    std::swap(batch, queue);
    uint64_t taken = queuedLines;
    uint64_t lines = queuedLines - doneLines;
    writing = true;
    lock.unlock();
    writeBatch(batch, lines);
    batch.clear();
    if (batch.capacity() > kKeptBufferBytes) batch.shrink_to_fit();
    lock.lock();
    writing = false;
    doneLines = taken;
    progress.notify_all();
    wake.notify_one();
  }

  // Appends one batch of whole lines, after the report of a failure that has just ended.
  void writeBatch(std::string& batch, uint64_t lines) {
    std::string report;
    if (failure) {
      appendDiagnosticLine(report, platform::localTimeRFC3339(), "varevo.log_write_failed",
                           formatText("lines=%llu since=%s error=%s", static_cast<unsigned long long>(lostLines),
                                      failingSince.c_str(), failure->message.c_str()));
      batch.insert(0, report);
    }
    MaybeError failed = appendWithBound(batch);
    if (!failed) {
      failure.reset();
      lostLines = 0;
      return;
    }
    if (!failure) {
      std::fprintf(stderr, "诊断日志写入失败，之后的行可能丢失：%s\n", failed->message.c_str());
      failure = std::move(failed);
      failingSince = platform::localTimeRFC3339();
    }
    lostLines += lines;
  }

  // A log that the batch would take past the bound moves to the previous file first.
  MaybeError appendWithBound(std::string_view batch) {
    uint64_t size = append ? currentSize(path) : file.size();
    if (size > 0 && size + batch.size() > kDiagnosticLogLimit) {
      file.close();
      if (auto failed = platform::renameFile(path, path + ".1")) return failed;
    }
    if (!append) return file.append(batch);
    auto failed = append(path, batch);
    if (failed && failed->kind == ErrorKind::notFound) {
      platform::createDirectories(platform::parentPath(path));
      failed = append(path, batch);
    }
    return failed;
  }
};

diagnosticLogWriter::diagnosticLogWriter(std::string path, logAppender append)
    : state_(std::make_shared<state>(std::move(path), std::move(append))) {
  // The thread shares the state, so a writer left stuck in the disk at close outlives this object.
  std::thread([shared = state_] { shared->runWriter(); }).detach();
}

diagnosticLogWriter::~diagnosticLogWriter() { close(); }

void diagnosticLogWriter::log(std::string_view event, std::string_view detail) { state_->log(event, detail); }

void diagnosticLogWriter::flush() { state_->flush(); }

void diagnosticLogWriter::close() {
  if (!state_->close()) {
    std::fprintf(stderr, "诊断日志的写入停滞，%s 的最后几行可能没有写入。\n", state_->path.c_str());
  }
}

}  // namespace varevo
