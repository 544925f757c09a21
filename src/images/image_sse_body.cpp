#include "images/image_sse.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace varevo {

namespace {

// Longest unfinished event that the body moves into the caller's buffer ahead of an upstream read.
constexpr size_t kMaxCarriedBytes = 4096;

}  // namespace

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
