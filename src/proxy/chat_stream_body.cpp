#include "proxy/chat_stream_body.h"

#include <memory>

#include "proxy/chat_stream_converter.h"

namespace varevo {

namespace {

constexpr size_t kUpstreamReadBytes = 32 * 1024;

class chatStreamBody : public platform::bodyReader {
 public:
  chatStreamBody(std::unique_ptr<platform::bodyReader> upstream, std::string model, std::stop_token cancel,
                 streamFailureReport onFailure)
      : upstream_(std::move(upstream)),
        converter_(std::move(model)),
        cancel_(std::move(cancel)),
        onFailure_(std::move(onFailure)) {}
  ~chatStreamBody() override { close(); }

  Result<size_t> read(char* data, size_t size) override {
    if (closed_) return fail("http: read on closed response body", ErrorKind::closed);
    while (pendingAt_ == pending_.size()) {
      if (converter_.ended()) return 0;
      pending_.clear();
      pendingAt_ = 0;
      if (!started_) {
        started_ = true;
        converter_.start(pending_);
        continue;
      }
      pull();
    }
    size_t count = pending_.copy(data, size, pendingAt_);
    pendingAt_ += count;
    sent_ += count;
    return count;
  }

  void close() override {
    closed_ = true;
    upstream_->close();
  }

 private:
  // One upstream read, converted; the upstream is closed once the stream has ended.
  void pull() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kUpstreamReadBytes);
    auto count = upstream_->read(buffer_.get(), kUpstreamReadBytes);
    if (!count) {
      converter_.fail(count.error().message, pending_);
    } else if (*count == 0) {
      converter_.finish(pending_);
    } else {
      converter_.feed({buffer_.get(), *count}, pending_);
    }
    if (!converter_.ended()) return;
    upstream_->close();
    if (!converter_.failure().empty() && onFailure_ && !cancel_.stop_requested()) onFailure_(sent_, converter_.failure());
  }

  std::unique_ptr<platform::bodyReader> upstream_;
  chatStreamConverter converter_;
  std::stop_token cancel_;
  streamFailureReport onFailure_;
  std::unique_ptr<char[]> buffer_;
  std::string pending_;  // converted events not yet read
  size_t pendingAt_ = 0;
  size_t sent_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<platform::bodyReader> newChatStreamBody(std::unique_ptr<platform::bodyReader> upstream,
                                                        std::string model, std::stop_token cancel,
                                                        streamFailureReport onFailure) {
  return std::make_unique<chatStreamBody>(std::move(upstream), std::move(model), std::move(cancel),
                                          std::move(onFailure));
}

}  // namespace varevo
