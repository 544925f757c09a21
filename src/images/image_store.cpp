#include "images/image_store.h"

#include <algorithm>

#include "common/base64.h"
#include "common/format.h"
#include "common/hex.h"
#include "common/text.h"
#include "images/file_serving.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/media_types.h"

namespace varevo {

namespace {

constexpr std::string_view kIndexFileName = "index.json";
constexpr std::string_view kFileNamePrefix = "halcyra-";
// An index holds at most 100 records; this only bounds what a damaged file can make us read.
constexpr size_t kMaxIndexBytes = 256 * 1024 * 1024;
constexpr size_t kImageIDLength = 24;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isImageID(std::string_view id) {
  return id.size() == kImageIDLength && std::ranges::all_of(id, isLowerHex);
}

// "." followed by letters and digits only: safe inside a file name and a quoted header value.
bool isPlainExtension(std::string_view extension) {
  return extension.size() > 1 && extension[0] == '.' && std::ranges::all_of(extension.substr(1), isAsciiAlphanumeric);
}

std::string imageFileName(std::string_view id, std::string_view extension) {
  return formatText("halcyra-%.*s%.*s", static_cast<int>(id.size()), id.data(), static_cast<int>(extension.size()),
                    extension.data());
}

// Index entries come from a file anyone with access to the folder can edit: the name must be
// exactly the one this store would have given the id, so it can never point elsewhere.
bool isStoredFileName(std::string_view fileName, std::string_view id) {
  if (!isImageID(id)) return false;
  std::string prefix = std::string(kFileNamePrefix) + std::string(id);
  return fileName.starts_with(prefix) && isPlainExtension(fileName.substr(prefix.size()));
}

std::string imageID(std::string_view source) { return hexEncode(platform::sha256(source)).substr(0, kImageIDLength); }

// Reads one index entry; nullopt when a member has the wrong type, which voids the whole index.
std::optional<proxyImage> decodeIndexEntry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  proxyImage image;
  for (auto [name, field] : {std::pair{"id", &image.ID}, {"source", &image.Source},
                             {"download_url", &image.DownloadURL}, {"file_name", &image.FileName},
                             {"mime_type", &image.MimeType}, {"conversation_key", &image.ConversationKey}}) {
    auto member = entry.find(name);
    if (member == entry.end() || member->is_null()) continue;
    if (!member->is_string()) return std::nullopt;
    *field = member->get<std::string>();
  }
  if (auto created = entry.find("created_at"); created != entry.end() && !created->is_null()) {
    if (!created->is_number_integer()) return std::nullopt;
    image.CreatedAt = created->get<int64_t>();
  }
  return image;
}

std::vector<proxyImage> decodeIndex(std::string_view text) {
  auto document = parseJson(text);
  if (!document || !document->is_object()) return {};
  auto images = document->find("images");
  if (images == document->end() || images->is_null()) return {};
  if (!images->is_array()) return {};
  std::vector<proxyImage> entries;
  for (const Json& entry : *images) {
    auto image = decodeIndexEntry(entry);
    if (!image) return {};
    entries.push_back(std::move(*image));
  }
  return entries;
}

}  // namespace

OrderedJson imageRecordJson(const proxyImage& image) {
  OrderedJson record = OrderedJson::object();
  record["id"] = image.ID;
  record["source"] = image.Source;
  record["download_url"] = image.DownloadURL;
  record["file_name"] = image.FileName;
  record["mime_type"] = image.MimeType;
  record["created_at"] = image.CreatedAt;
  if (!image.ConversationKey.empty()) record["conversation_key"] = image.ConversationKey;
  return record;
}

OrderedJson imageListJson(const std::vector<proxyImage>& images) {
  OrderedJson list = OrderedJson::array();
  for (const proxyImage& image : images) list.push_back(imageRecordJson(image));
  return list;
}

std::string imageStorageDirectory() {
  std::string base(trimSpace(platform::getEnvironment("LOCALAPPDATA")));
  if (base.empty()) base = platform::userConfigDirectory().value_or("");
  if (base.empty()) base = platform::tempDirectory();
  return platform::joinPath(platform::joinPath(base, "HalcyraCodexVarevo"), "images");
}

decodedImage decodeImageSource(std::string_view source) {
  if (!startsWithIgnoreCaseAscii(source, "data:image/")) return {"image/png", "", false};
  size_t comma = source.find(',');
  if (comma == std::string_view::npos || !containsIgnoreCaseAscii(source.substr(0, comma), ";base64")) {
    return {"", "", false};
  }
  std::string_view header = source.substr(0, comma);
  std::string mimeType(trimSpace(header.substr(5, header.find(';') - 5)));
  auto bytes = base64Decode(source.substr(comma + 1));
  if (!bytes) return {std::move(mimeType), "", false};
  return {std::move(mimeType), std::move(*bytes), true};
}

std::string imageExtension(std::string_view mediaType) {
  std::string type = toLowerAscii(mediaType);
  if (type == "image/gif") return ".gif";
  if (type == "image/jpeg") return ".jpg";
  if (type == "image/webp") return ".webp";
  for (const std::string& extension : platform::extensionsForMediaType(type)) {
    if (isPlainExtension(extension)) return extension;
  }
  return ".png";
}

imageStore::imageStore(std::string rootFolder, Logger log, std::string base, std::string token)
    : root(std::move(rootFolder)), logger(std::move(log)), baseURL(std::move(base)), token_(std::move(token)) {}

std::string imageStore::imageURL(std::string_view id) const {
  std::string url = baseURL + "/halcyra/image/" + std::string(id);
  if (!token_.empty()) url += "?token=" + token_;
  return url;
}

std::string imageStore::downloadURL(std::string_view id) const {
  std::string url = baseURL + "/halcyra/download/" + std::string(id);
  if (!token_.empty()) url += "?token=" + token_;
  return url;
}

void imageStore::load() {
  if (root.empty()) return;
  auto text = platform::readFile(platform::joinPath(root, kIndexFileName), kMaxIndexBytes);
  if (!text) return;
  std::vector<proxyImage> kept;
  for (proxyImage& entry : decodeIndex(*text)) {
    if (!isStoredFileName(entry.FileName, entry.ID)) continue;
    entry.FilePath = platform::joinPath(root, entry.FileName);
    if (!platform::fileExists(entry.FilePath)) continue;
    entry.Source = imageURL(entry.ID);
    entry.DownloadURL = downloadURL(entry.ID);
    kept.push_back(std::move(entry));
  }
  std::lock_guard lock(mu);
  for (proxyImage& entry : kept) {
    if (!seen.insert(entry.ID).second) continue;
    items.push_back(std::move(entry));
  }
  while (items.size() > kMaxStoredImages) {
    seen.erase(items.front().ID);
    items.erase(items.begin());
  }
}

bool imageStore::add(std::string_view rawSource) {
  std::string_view source = trimSpace(rawSource);
  if (source.empty() || source.size() > kMaxImageSourceBytes) return false;
  std::string id = imageID(source);
  decodedImage decoded = decodeImageSource(source);
  proxyImage image{id, std::string(source), std::string(source), imageFileName(id, imageExtension(decoded.mimeType)),
                   decoded.mimeType, 0, "", ""};
  if (decoded.ok && !root.empty()) {
    std::string path = platform::joinPath(root, image.FileName);
    if (!platform::createDirectories(root) && !platform::replaceFile(path, decoded.bytes)) {
      image.Source = imageURL(id);
      image.DownloadURL = downloadURL(id);
      image.FilePath = std::move(path);
    }
  }
  bool persisted = !image.FilePath.empty();

  std::lock_guard lock(mu);
  if (!seen.insert(id).second) return false;
  image.CreatedAt = platform::unixMillisNow();
  items.push_back(std::move(image));
  if (items.size() > kMaxStoredImages) {
    seen.erase(items.front().ID);
    items.erase(items.begin());
  }
  persistLocked();
  logEvent(logger, "image.captured",
           formatText("id=%s bytes=%zu persisted=%s", id.c_str(), source.size(), persisted ? "true" : "false"));
  return true;
}

std::vector<proxyImage> imageStore::listForConversation(std::string_view conversationKey) const {
  std::lock_guard lock(mu);
  std::vector<proxyImage> matches;
  for (const proxyImage& image : items) {
    if (conversationKey.empty() || image.ConversationKey == conversationKey) matches.push_back(image);
  }
  return matches;
}

void imageStore::associate(const std::vector<std::string>& ids, std::string_view rawKey) {
  std::string_view key = trimSpace(rawKey);
  if (key.empty() || ids.empty()) return;
  std::set<std::string, std::less<>> wanted;
  for (const std::string& id : ids) wanted.emplace(trimSpace(id));
  std::lock_guard lock(mu);
  bool changed = false;
  for (proxyImage& image : items) {
    if (!wanted.contains(image.ID) || image.ConversationKey == key) continue;
    image.ConversationKey = std::string(key);
    changed = true;
  }
  if (changed) persistLocked();
}

platform::httpResponse imageStore::serveImage(std::string_view method, const platform::headerList& requestHeaders,
                                              std::string_view id, bool download) const {
  std::optional<proxyImage> image;
  {
    std::lock_guard lock(mu);
    auto found = std::ranges::find(items, id, &proxyImage::ID);
    if (found != items.end()) image = *found;
  }
  if (!image || image->FilePath.empty()) return plainTextResponse(404, "404 page not found");
  if (method == "OPTIONS") return platform::httpResponse{204, {}, platform::stringBodyReader(""), ""};

  platform::headerList headers;
  if (download) headers.set("Content-Disposition", formatText("attachment; filename=\"%s\"", image->FileName.c_str()));
  headers.set("Content-Type", image->MimeType.empty() ? "application/octet-stream" : image->MimeType);
  headers.set("Cache-Control", "private, max-age=31536000, immutable");
  // The bytes came from a model's answer: never let the browser run them as a page on this origin.
  headers.set("X-Content-Type-Options", "nosniff");
  headers.set("Content-Security-Policy", "default-src 'none'; sandbox");
  return serveFile(method, requestHeaders, image->FilePath, std::move(headers));
}

void imageStore::persistLocked() {
  if (root.empty() || platform::createDirectories(root)) return;
  OrderedJson index = OrderedJson::object();
  index["images"] = imageListJson(items);
  platform::replaceFile(platform::joinPath(root, kIndexFileName), encodeJsonIndented(index));
}

}  // namespace varevo
