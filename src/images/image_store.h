// The image store: generated images decoded into files, an index of the most recent 100, the
// conversation each image belongs to, and the answers of the proxy's image and download routes.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/logger.h"
#include "platform/http_client.h"

namespace varevo {

inline constexpr size_t kMaxStoredImages = 100;
inline constexpr size_t kMaxImageSourceBytes = 64 * 1024 * 1024;
// A link (any source but a data URL) is an address, never this long.
inline constexpr size_t kMaxImageLinkBytes = 64 * 1024;
// An index holds at most 100 short records; this only bounds what a damaged file can make us read.
inline constexpr size_t kMaxImageIndexBytes = 256 * 1024 * 1024;
inline constexpr std::string_view kDefaultImageBaseURL = "http://127.0.0.1:9230";

// One stored image. FilePath is not part of the JSON record.
struct proxyImage {
  std::string ID;           // 24 lower-case hex digits of the source's SHA-256
  std::string Source;       // where it can be shown
  std::string DownloadURL;  // where it can be downloaded
  std::string FileName;     // "halcyra-" + ID + extension
  std::string MimeType;
  int64_t CreatedAt = 0;  // Unix milliseconds
  std::string ConversationKey;
  std::string FilePath;  // empty when nothing was written
};

// The record as the index and the routes write it: id, source, download_url, file_name,
// mime_type, created_at and, when set, conversation_key, in that order.
OrderedJson imageRecordJson(const proxyImage& image);
OrderedJson imageListJson(const std::vector<proxyImage>& images);

// "images" in platform::applicationDataDirectory().
std::string imageStorageDirectory();

struct decodedImage {
  std::string mimeType;
  std::string bytes;
  bool ok = false;
};

// A "data:image/...;base64," source gives its media type and bytes; a link gives "image/png"
// and no bytes, which counts as a failed decode.
decodedImage decodeImageSource(std::string_view source);

// ".gif", ".jpg", ".webp", else the first extension the system knows for the type, else ".png".
std::string imageExtension(std::string_view mediaType);

class imageStore {
 public:
  // `root` empty disables files and the index. `baseURL` is the proxy's own origin without a
  // trailing "/"; `token` is the proxy's access token, added to the image and download URLs.
  // `maxIndexBytes` is the most of index.json that load() reads.
  imageStore(std::string root, Logger logger, std::string baseURL = std::string(kDefaultImageBaseURL),
             std::string token = "", size_t maxIndexBytes = kMaxImageIndexBytes);

  // Reads index.json, keeping the entries whose file still exists. Of an index that is damaged or
  // too large to read whole, every record that can still be read is kept, and
  // "image.index_damaged" is logged.
  void load();
  // True when the source was recorded as a new image. A link longer than 64 KiB is refused.
  bool add(std::string_view source);
  // As add of the data URL of `mediaType` holding `base64` without its line breaks, never building
  // that text: the Base64 is decoded from where it lies, into the file a part at a time.
  bool addBase64(std::string_view mediaType, std::string_view base64);
  // Records bound to exactly `conversationKey` (every record for an empty key), oldest first.
  std::vector<proxyImage> listForConversation(std::string_view conversationKey) const;
  // Binds the images to the conversation, replacing earlier bindings.
  void associate(const std::vector<std::string>& ids, std::string_view conversationKey);
  // The answer to an image (inline) or download request for `id`, served from its file with
  // conditional requests and byte ranges.
  platform::httpResponse serveImage(std::string_view method, const platform::headerList& requestHeaders,
                                    std::string_view id, bool download) const;

 private:
  bool record(std::string_view head, std::string_view base64);
  std::string imageURL(std::string_view id) const;
  std::string downloadURL(std::string_view id) const;
  void persistLocked();

  mutable std::mutex mu;
  std::vector<proxyImage> items;  // guarded by mu; oldest first
  std::set<std::string> seen;     // guarded by mu; the ids in items
  const std::string root;
  const Logger logger;
  const std::string baseURL;
  const std::string token_;
  const size_t maxIndexBytes_;
};

}  // namespace varevo
