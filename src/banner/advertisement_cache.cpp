#include "banner/advertisement_cache.h"

#include "platform/files.h"

namespace varevo {

namespace {

// A cache file holds one re-encoded document of at most 128 KiB; escapes may make it longer.
constexpr size_t kMaxCacheBytes = 1 << 20;

}  // namespace

Result<advertisementConfig> loadAdvertisementCache(std::string_view path) {
  auto bytes = platform::readFile(path, kMaxCacheBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return parseAdvertisementConfig(*bytes);
}

MaybeError saveAdvertisementCache(std::string_view path, const advertisementConfig& config) {
  std::string folder = platform::parentPath(path);
  if (!folder.empty()) {
    if (auto error = platform::createDirectories(folder)) return error;
  }
  return platform::replaceFile(path, encodeAdvertisementConfig(config), "ad-*.json");
}

}  // namespace varevo
