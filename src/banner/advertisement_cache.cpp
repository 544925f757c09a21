#include "banner/advertisement_cache.h"

#include "common/hex.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace varevo {

namespace {

// A cache file holds one re-encoded document of at most 128 KiB; escapes may make it longer.
constexpr size_t kMaxCacheBytes = 1 << 20;

// Removes the temporary file on every way out unless it was renamed onto the cache.
class temporaryFileGuard {
 public:
  explicit temporaryFileGuard(std::string path) : path_(std::move(path)) {}
  ~temporaryFileGuard() {
    if (!path_.empty()) platform::removeFile(path_);
  }
  temporaryFileGuard(const temporaryFileGuard&) = delete;
  temporaryFileGuard& operator=(const temporaryFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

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
  std::string temporary = platform::joinPath(folder, "ad-" + hexEncode(platform::randomBytes(8)) + ".json");
  temporaryFileGuard guard(temporary);
  if (auto error = platform::writeFile(temporary, encodeAdvertisementConfig(config))) return error;
  if (auto error = platform::renameFile(temporary, path)) return error;
  guard.release();
  return std::nullopt;
}

}  // namespace varevo
