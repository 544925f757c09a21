#include "images/image_store.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "common/base64.h"
#include "common/format.h"
#include "common/hex.h"
#include "common/text.h"
#include "images/file_serving.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/application_folder.h"
#include "platform/files.h"
#include "platform/media_types.h"

namespace varevo {

namespace {

constexpr std::string_view kIndexFileName = "index.json";
constexpr std::string_view kFileNamePrefix = "halcyra-";
constexpr size_t kImageIDLength = 24;
// A media type of RFC 6838 (127 bytes for each name) with some parameters.
constexpr size_t kMaxMediaTypeBytes = 255;
// How the index writer sets out the records of its list: each opens and closes on a line of its
// own, so that the records of a damaged index can be found line by line.
constexpr std::string_view kRecordOpening = "    {";
constexpr std::string_view kRecordClosing = "    }";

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

// Base64 letters decoded at a time (a multiple of 4).
constexpr size_t kDecodedPartLetters = 1 << 20;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// How many bytes of `text` come before its first line break.
size_t unbrokenLength(std::string_view text) {
  return static_cast<size_t>(std::find_if(text.begin(), text.end(), isLineBreak) - text.begin());
}

// Hands `text` to `take` in the pieces between its line breaks.
template <class taker>
void forEachUnbroken(std::string_view text, taker take) {
  while (!text.empty()) {
    size_t length = unbrokenLength(text);
    if (length > 0) take(text.substr(0, length));
    text.remove_prefix(std::min(length + 1, text.size()));
  }
}

// A source is read as `head` followed by `base64` without its line breaks: a text whole is all
// head; a data URL built for Base64 found on its own is "data:<type>;base64," and that Base64.
size_t sourceSize(std::string_view head, std::string_view base64) {
  return head.size() + base64.size() - static_cast<size_t>(std::ranges::count_if(base64, isLineBreak));
}

std::string sourceID(std::string_view head, std::string_view base64) {
  platform::sha256Hasher hasher;
  hasher.update(head);
  forEachUnbroken(base64, [&](std::string_view piece) { hasher.update(piece); });
  return hexEncode(hasher.finish()).substr(0, kImageIDLength);
}

std::string sourceText(std::string_view head, std::string_view base64) {
  std::string text;
  text.reserve(sourceSize(head, base64));
  text += head;
  forEachUnbroken(base64, [&](std::string_view piece) { text += piece; });
  return text;
}

// What the start of a source says about its image: a data URL with Base64 gives its media type and
// where its Base64 begins; a data URL without gives no media type; anything else is a link, taken
// as "image/png". `head` holds the source's first comma if it has one.
struct sourceHeader {
  std::string mimeType;
  size_t payloadAt = std::string_view::npos;  // within head; npos: nothing to decode
};

sourceHeader readSourceHeader(std::string_view head) {
  if (!startsWithIgnoreCaseAscii(head, "data:image/")) return {"image/png"};
  size_t comma = head.find(',');
  if (comma == std::string_view::npos || !containsIgnoreCaseAscii(head.substr(0, comma), ";base64")) return {};
  std::string_view header = head.substr(0, comma);
  return {std::string(trimSpace(header.substr(5, header.find(';') - 5))), comma + 1};
}

// Decodes `parts` taken as one Base64 text, line breaks skipped, handing the bytes to `write` a
// part at a time. Fails where base64Decode fails for the joined text, after writing what came
// before: padding is only allowed in the last part.
MaybeError decodeBase64InParts(std::initializer_list<std::string_view> parts,
                               const std::function<MaybeError(std::string_view)>& write) {
  std::string letters;
  letters.reserve(kDecodedPartLetters);
  auto decodeLetters = [&](bool last) -> MaybeError {
    if (!last && letters.find('=') != std::string::npos) return Error("Base64 的填充不在末尾");
    auto bytes = base64Decode(letters);
    if (!bytes) return bytes.error();
    letters.clear();
    return write(*bytes);
  };
  for (std::string_view part : parts) {
    while (!part.empty()) {
      if (isLineBreak(part.front())) {
        part.remove_prefix(1);
        continue;
      }
      if (letters.size() == kDecodedPartLetters) {
        if (auto failure = decodeLetters(false)) return failure;
      }
      size_t room = kDecodedPartLetters - letters.size();
      size_t run = unbrokenLength(part.substr(0, room));
      letters.append(part.substr(0, run));
      part.remove_prefix(run);
    }
  }
  return decodeLetters(true);
}

// Writes the decoded Base64 to `path` through a temporary file beside it, flushed before the
// rename; nothing is left behind on failure.
bool writeDecodedImage(const std::string& path, std::initializer_list<std::string_view> base64) {
  std::string temporary = path + ".tmp-" + hexEncode(platform::randomBytes(8));
  auto file = platform::fileWriter::create(temporary);
  if (!file) return false;
  MaybeError failure = decodeBase64InParts(base64, [&](std::string_view bytes) { return file->write(bytes); });
  if (!failure) failure = file->close();
  if (!failure) failure = platform::renameFile(temporary, path);
  if (failure) {
    (void)file->close();
    (void)platform::removeFile(temporary);
  }
  return !failure;
}

// Reads one index entry; nullopt when a member has the wrong type.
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

struct decodedIndex {
  std::vector<proxyImage> entries;
  bool damaged = false;  // something could not be read, or the file was cut
};

// The entries of a well-formed index; an entry that cannot be read is skipped.
std::optional<decodedIndex> decodeWholeIndex(std::string_view text) {
  auto document = parseJson(text);
  if (!document || !document->is_object()) return std::nullopt;
  decodedIndex index;
  auto images = document->find("images");
  if (images == document->end() || images->is_null()) return index;
  if (!images->is_array()) return std::nullopt;
  for (const Json& entry : *images) {
    auto image = decodeIndexEntry(entry);
    index.damaged = index.damaged || !image;
    if (image) index.entries.push_back(std::move(*image));
  }
  return index;
}

// The entries of a cut or damaged index, found as this store writes them: every whole record
// from its opening line to its closing line that still decodes.
std::vector<proxyImage> salvageIndexEntries(std::string_view text) {
  std::vector<proxyImage> entries;
  std::optional<size_t> opened;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line == kRecordOpening) {
      opened = at;
    } else if (opened && (line == kRecordClosing || line == std::string(kRecordClosing) + ",")) {
      auto record = parseJson(text.substr(*opened, at + kRecordClosing.size() - *opened));
      if (auto image = record ? decodeIndexEntry(*record) : std::nullopt) entries.push_back(std::move(*image));
      opened.reset();
    }
    at = end + 1;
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
  return platform::joinPath(platform::applicationDataDirectory(), "images");
}

decodedImage decodeImageSource(std::string_view source) {
  sourceHeader header = readSourceHeader(source);
  if (header.payloadAt == std::string_view::npos) return {std::move(header.mimeType), "", false};
  auto bytes = base64Decode(source.substr(header.payloadAt));
  if (!bytes) return {std::move(header.mimeType), "", false};
  return {std::move(header.mimeType), std::move(*bytes), true};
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

imageStore::imageStore(std::string rootFolder, Logger log, std::string base, std::string token, size_t maxIndexBytes)
    : root(std::move(rootFolder)),
      logger(std::move(log)),
      baseURL(std::move(base)),
      token_(std::move(token)),
      maxIndexBytes_(maxIndexBytes) {}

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
  auto text = platform::readFileStart(platform::joinPath(root, kIndexFileName), maxIndexBytes_ + 1);
  if (!text) return;
  bool tooLarge = text->size() > maxIndexBytes_;
  if (tooLarge) text->resize(maxIndexBytes_);
  std::optional<decodedIndex> index;
  if (!tooLarge) index = decodeWholeIndex(*text);
  if (!index) index = decodedIndex{salvageIndexEntries(*text), true};
  std::vector<proxyImage> kept;
  for (proxyImage& entry : index->entries) {
    if (!isStoredFileName(entry.FileName, entry.ID)) continue;
    entry.FilePath = platform::joinPath(root, entry.FileName);
    if (!platform::fileExists(entry.FilePath)) continue;
    entry.Source = imageURL(entry.ID);
    entry.DownloadURL = downloadURL(entry.ID);
    kept.push_back(std::move(entry));
  }
  if (index->damaged) {
    logEvent(logger, "image.index_damaged",
             formatText("reason=%s kept=%zu", tooLarge ? "too_large" : "invalid", kept.size()));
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

bool imageStore::add(std::string_view rawSource) { return record(trimSpace(rawSource), ""); }

bool imageStore::addBase64(std::string_view mediaType, std::string_view base64) {
  return record("data:" + std::string(mediaType) + ";base64,", base64);
}

bool imageStore::record(std::string_view head, std::string_view base64) {
  size_t size = sourceSize(head, base64);
  if (size == 0 || size > kMaxImageSourceBytes) return false;
  bool isDataURL = startsWithIgnoreCaseAscii(head, "data:image/");
  if (!isDataURL && size > kMaxImageLinkBytes) return false;
  std::string id = sourceID(head, base64);
  sourceHeader header = readSourceHeader(head);
  if (header.mimeType.size() > kMaxMediaTypeBytes) return false;
  // A source without a file is kept once, as Source; its DownloadURL is the same text, filled in
  // where records are handed out. A source with a file is not copied at all.
  proxyImage image{id, "", "", imageFileName(id, imageExtension(header.mimeType)), header.mimeType, 0, "", ""};
  if (header.payloadAt != std::string_view::npos && !root.empty()) {
    std::string path = platform::joinPath(root, image.FileName);
    if (!platform::createDirectories(root) && writeDecodedImage(path, {head.substr(header.payloadAt), base64})) {
      image.Source = imageURL(id);
      image.DownloadURL = downloadURL(id);
      image.FilePath = std::move(path);
    }
  }
  bool persisted = !image.FilePath.empty();
  if (!persisted) image.Source = sourceText(head, base64);

  std::lock_guard lock(mu);
  if (!seen.insert(id).second) return false;
  image.CreatedAt = platform::unixMillisNow();
  items.push_back(std::move(image));
  bool indexChanged = persisted;
  if (items.size() > kMaxStoredImages) {
    indexChanged = indexChanged || !items.front().FilePath.empty();
    seen.erase(items.front().ID);
    items.erase(items.begin());
  }
  if (indexChanged) persistLocked();
  logEvent(logger, "image.captured",
           formatText("id=%s bytes=%zu persisted=%s", id.c_str(), size, persisted ? "true" : "false"));
  return true;
}

std::vector<proxyImage> imageStore::listForConversation(std::string_view conversationKey) const {
  std::lock_guard lock(mu);
  std::vector<proxyImage> matches;
  for (const proxyImage& image : items) {
    if (!conversationKey.empty() && image.ConversationKey != conversationKey) continue;
    matches.push_back(image);
    if (matches.back().DownloadURL.empty()) matches.back().DownloadURL = matches.back().Source;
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

// Only records with a file are written: nothing else would be taken back at the next start, and
// so the index stays small whatever the sources are.
void imageStore::persistLocked() {
  if (root.empty() || platform::createDirectories(root)) return;
  OrderedJson records = OrderedJson::array();
  for (const proxyImage& image : items) {
    if (!image.FilePath.empty()) records.push_back(imageRecordJson(image));
  }
  OrderedJson index = OrderedJson::object();
  index["images"] = std::move(records);
  platform::replaceFile(platform::joinPath(root, kIndexFileName), encodeJsonIndented(index));
}

}  // namespace varevo
