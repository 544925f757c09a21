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
#include "images/long_string_json.h"
#include "platform/http_client.h"

namespace varevo {

// Answers larger than this pass through without capture.
inline constexpr size_t kMaxCapturedBodyBytes = 64 * 1024 * 1024;

// Adds every image source found in a whole answer to the store (nothing when it is null).
void captureResponseImages(std::string_view body, std::string_view contentType, imageStore* store);

// The distinct image sources (data URLs and links) in a decoded answer, in the order found.
std::vector<std::string> extractImageSources(const Json& value);

// An image source where it lies in a parsed document, not copied: a data URL or link (`text`), or
// Base64 on its own (`base64`), which stands for the data URL of `mediaType` holding it.
struct imageSourceInPlace {
  std::string_view text;
  std::string mediaType;
  std::string_view base64;

  bool operator==(const imageSourceInPlace&) const = default;
};

// The image sources of a document whose long strings were left in its text, each once, in the
// order found: the same sources as extractImageSources finds in the whole document.
std::vector<imageSourceInPlace> findImageSourcesInPlace(const documentWithStringsLeft& document);

// Hands each source to the store; true when one of them was recorded as new.
bool addImageSources(const std::vector<imageSourceInPlace>& sources, imageStore& store);

// At least 256 characters (line breaks removed) of standard Base64, padded or not.
bool looksLikeImageBase64(std::string_view text);
// An http(s) address that mentions an image extension.
bool looksLikeImageURL(std::string_view text);

// Whether a text has what every answer with an image source has: an image member, kind or media
// type, an image file extension, or an escape that could spell one.
bool mayContainImageSource(std::string_view text);

// Passes an answer body through unchanged and captures its images once, when the body ends or is
// closed. Only what can still hold an image is kept: an image body or a body that may be one JSON
// document whole (up to 64 MiB), else only the current line while it may be a JSON line; an answer
// over 64 MiB is not captured.
class captureReadCloser : public platform::bodyReader {
 public:
  captureReadCloser(std::unique_ptr<platform::bodyReader> source, std::string contentType,
                    std::shared_ptr<imageStore> store);
  ~captureReadCloser() override;

  Result<size_t> read(char* data, size_t size) override;
  void close() override;

 private:
  // undecided: only white space so far; whole: the body is kept; lines: only the current line,
  // while `lineKept_`; off: nothing more is kept.
  enum class mode { undecided, whole, lines, off };

  void take(std::string_view bytes);
  void takeLines(std::string_view bytes);
  void endLine();
  void finalize();

  std::unique_ptr<platform::bodyReader> source_;
  const std::string contentType_;
  const std::shared_ptr<imageStore> store_;
  mode mode_;
  size_t total_ = 0;
  std::string buffer_;  // the whole body so far, or the current line
  bool lineKept_ = true;
  bool lineDecided_ = false;
  std::vector<std::string> found_;  // sources of the lines read, stored at the end
  // A mutex and a flag rather than std::call_once, whose every completion costs a system call.
  std::mutex finalizing_;
  bool finalized_ = false;  // guarded by finalizing_
};

}  // namespace varevo
