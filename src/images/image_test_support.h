// Shared fixtures of the image tests: small image sources (and the log recorder they use).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/logger.h"
#include "testing/log_recorder.h"

namespace varevo::testing {

// Bytes standing in for an image; `seed` makes distinct images.
inline std::string imageBytes(int seed, size_t size = 300) {
  std::string bytes = "\x89PNG\r\n\x1a\n" + std::to_string(seed) + ":";
  while (bytes.size() < size) bytes += static_cast<char>('a' + (seed + bytes.size()) % 26);
  return bytes;
}

inline std::string dataURL(std::string_view mediaType, std::string_view bytes) {
  return "data:" + std::string(mediaType) + ";base64," + base64Encode(bytes);
}

inline std::string pngDataURL(int seed) { return dataURL("image/png", imageBytes(seed)); }

}  // namespace varevo::testing
