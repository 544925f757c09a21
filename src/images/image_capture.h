// Finds generated images in upstream answers (image bodies, JSON answers, event-stream lines)
// and hands them to the image store, without changing what Codex receives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "images/image_store.h"
#include "platform/http_client.h"

namespace varevo {

// Answers larger than this pass through without capture.
inline constexpr size_t kMaxCapturedBodyBytes = 64 * 1024 * 1024;

// Adds every image source found in a whole answer to the store (nothing when it is null).
void captureResponseImages(std::string_view body, std::string_view contentType, imageStore* store);

// The distinct image sources (data URLs and links) in a decoded answer, in the order found.
std::vector<std::string> extractImageSources(const Json& value);

// At least 256 characters (line breaks removed) of standard Base64, padded or not.
bool looksLikeImageBase64(std::string_view text);
// An http(s) address that mentions an image extension.
bool looksLikeImageURL(std::string_view text);

// Passes an answer body through unchanged and keeps a copy of up to 64 MiB, captured once when
// the body ends or is closed.
class captureReadCloser : public platform::bodyReader {
 public:
  captureReadCloser(std::unique_ptr<platform::bodyReader> source, std::string contentType,
                    std::shared_ptr<imageStore> store);
  ~captureReadCloser() override;

  Result<size_t> read(char* data, size_t size) override;
  void close() override;

 private:
  void finalize();

  std::unique_ptr<platform::bodyReader> source_;
  const std::string contentType_;
  const std::shared_ptr<imageStore> store_;
  std::string buffer_;
  bool overflow_ = false;
  std::once_flag once_;
};

}  // namespace varevo
