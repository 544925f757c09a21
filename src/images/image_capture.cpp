#include "images/image_capture.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/base64.h"
#include "common/text.h"

namespace varevo {

namespace {

constexpr int kMaxSourceDepth = 10;
constexpr size_t kMinImageBase64Length = 256;
constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// A kept line's buffer larger than this is given back once the line has ended.
constexpr size_t kKeptLineCapacity = 64 * 1024;

// Each image source is found through one of these, compared without regard to case: a member,
// kind or media type naming an image, Base64 or inline data, or a link's file extension. A JSON
// escape could spell any of them.
constexpr std::array<std::string_view, 10> kImageMarkers{"image", "b64_json", "inline_data", "inlinedata", ".png",
                                                         ".jpg",  ".jpeg",    ".webp",       ".gif",       "\\u"};

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// A data URL of Base64 `payload` without its line breaks, built in one piece.
std::string base64DataURL(std::string_view mediaType, std::string_view payload) {
  std::string out;
  out.reserve(std::string_view("data:;base64,").size() + mediaType.size() + payload.size());
  out += "data:";
  out += mediaType;
  out += ";base64,";
  if (std::ranges::none_of(payload, isLineBreak)) return out += payload;
  for (char c : payload) {
    if (!isLineBreak(c)) out += c;
  }
  return out;
}

bool startsWithLink(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

// Finds every source, in the order met, reading each string through `textOf` (the text of a
// string left out of the document, or the string itself).
class sourceCollector {
 public:
  explicit sourceCollector(const documentWithStringsLeft* document) : document_(document) {}

  void walk(const Json& value, const std::string& inheritedKind, int depth) {
    if (depth > kMaxSourceDepth || value.is_null()) return;
    if (value.is_array()) {
      for (const Json& element : value) walk(element, inheritedKind, depth + 1);
    } else if (value.is_object()) {
      walkObject(value, inheritedKind, depth);
    }
  }

  std::vector<imageSourceInPlace> take() { return std::move(sources_); }

 private:
  void walkObject(const Json& object, const std::string& inheritedKind, int depth) {
    std::string kind = objectKind(object, inheritedKind);
    std::string mediaType = objectMediaType(object);
    bool imageLike = kind.find("image_generation") != std::string::npos || kind == "output_image" ||
                     kind == "image" || kind == "images" || mediaType.starts_with("image/");
    for (const auto& [rawName, member] : object.items()) {
      std::string name = toLowerAscii(rawName);
      if (member.is_string()) {
        visitString(name, textOf(member), mediaType, imageLike);
        continue;
      }
      bool imageMember = name.find("image") != std::string::npos || name == "inline_data" || name == "inlinedata";
      walk(member, imageMember ? std::string("image") : kind, depth + 1);
    }
  }

  std::string_view textOf(const Json& string) const {
    const std::string& value = string.get_ref<const std::string&>();
    return document_ ? document_->textOf(value) : std::string_view(value);
  }

  static std::string objectKind(const Json& object, const std::string& inheritedKind) {
    for (const char* name : {"type", "kind"}) {
      auto member = object.find(name);
      if (member != object.end() && member->is_string() && !member->get_ref<const std::string&>().empty()) {
        return toLowerAscii(member->get_ref<const std::string&>());
      }
    }
    return inheritedKind;
  }

  static std::string objectMediaType(const Json& object) {
    for (const char* name : {"mime_type", "mimeType"}) {
      auto member = object.find(name);
      if (member != object.end() && member->is_string()) {
        return toLowerAscii(trimSpace(member->get_ref<const std::string&>()));
      }
    }
    return "";
  }

  void visitString(const std::string& name, std::string_view raw, const std::string& mediaType, bool imageLike) {
    std::string_view value = trimSpace(raw);
    if (value.starts_with("data:image/")) return sources_.push_back({value, "", ""});
    bool base64Member = name == "b64_json" || name == "image_base64" || ((name == "result" || name == "data") && imageLike);
    if (base64Member && looksLikeImageBase64(value)) {
      return sources_.push_back({"", mediaType.empty() ? std::string("image/png") : mediaType, value});
    }
    if ((name == "image_url" || name == "imageurl" || imageLike) && startsWithLink(value)) {
      return sources_.push_back({value, "", ""});
    }
    if ((name == "url" || name == "src") && looksLikeImageURL(value)) sources_.push_back({value, "", ""});
  }

  const documentWithStringsLeft* document_;
  std::vector<imageSourceInPlace> sources_;
};

// The source's own text: a data URL of Base64 found on its own is built.
std::string sourceText(const imageSourceInPlace& source) {
  return source.base64.empty() ? std::string(source.text) : base64DataURL(source.mediaType, source.base64);
}

void addSources(const Json& value, imageStore& store) {
  for (const std::string& source : extractImageSources(value)) store.add(source);
}

// One line of an event stream or of JSON lines, without a "data:" prefix, as its own document.
std::vector<std::string> sourcesInLine(std::string_view rawLine) {
  std::string_view line = trimSpace(rawLine);
  if (line.starts_with("data:")) line = trimSpace(line.substr(5));
  if (line.empty() || line == "[DONE]" || !mayContainImageSource(line)) return {};
  auto value = parseJson(line);
  if (!value) return {};
  return extractImageSources(*value);
}

void captureLines(std::string_view body, imageStore& store) {
  for (const std::string& line : splitString(body, '\n')) {
    for (const std::string& source : sourcesInLine(line)) store.add(source);
  }
}

std::string_view skipAsciiSpace(std::string_view text) {
  size_t first = text.find_first_not_of(kAsciiSpace);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// What can begin a JSON document with image sources, once white space is trimmed: an object or an
// array, or a character that is not ASCII (which may be white space still, or a byte-order mark).
bool mayOpenContainer(char c) { return c == '{' || c == '[' || static_cast<unsigned char>(c) >= 0x80; }

// Whether a line that begins with `start` may be a JSON document (after a "data:" prefix);
// nothing while more of the line must be seen to tell.
std::optional<bool> mayBeJsonLine(std::string_view start) {
  std::string_view rest = skipAsciiSpace(start);
  if (rest.empty()) return std::nullopt;
  if (rest.starts_with("data:")) {
    rest = skipAsciiSpace(rest.substr(5));
    if (rest.empty()) return std::nullopt;
  } else if (std::string_view("data:").starts_with(rest)) {
    return std::nullopt;
  }
  return mayOpenContainer(rest.front());
}

}  // namespace

// Sources are told apart by their hash first, so that a large one is held once.
std::vector<std::string> extractImageSources(const Json& value) {
  sourceCollector collector(nullptr);
  collector.walk(value, "", 0);
  std::unordered_multimap<size_t, size_t> seen;  // a source's hash and its index in sources
  std::vector<std::string> sources;
  for (const imageSourceInPlace& found : collector.take()) {
    std::string source = sourceText(found);
    size_t hash = std::hash<std::string>{}(source);
    auto [first, last] = seen.equal_range(hash);
    if (std::any_of(first, last, [&](const auto& entry) { return sources[entry.second] == source; })) continue;
    seen.emplace(hash, sources.size());
    sources.push_back(std::move(source));
  }
  return sources;
}

std::vector<imageSourceInPlace> findImageSourcesInPlace(const documentWithStringsLeft& document) {
  sourceCollector collector(&document);
  collector.walk(document.value, "", 0);
  std::unordered_multimap<size_t, size_t> seen;  // a source's hash and its index in sources
  std::vector<imageSourceInPlace> sources;
  for (imageSourceInPlace& found : collector.take()) {
    size_t hash = std::hash<std::string_view>{}(found.text) ^ (std::hash<std::string_view>{}(found.base64) * 31) ^
                  std::hash<std::string>{}(found.mediaType);
    auto [first, last] = seen.equal_range(hash);
    if (std::any_of(first, last, [&](const auto& entry) { return sources[entry.second] == found; })) continue;
    seen.emplace(hash, sources.size());
    sources.push_back(std::move(found));
  }
  return sources;
}

bool addImageSources(const std::vector<imageSourceInPlace>& sources, imageStore& store) {
  bool added = false;
  for (const imageSourceInPlace& source : sources) {
    bool recorded = source.base64.empty() ? store.add(source.text) : store.addBase64(source.mediaType, source.base64);
    added = added || recorded;
  }
  return added;
}

bool looksLikeImageBase64(std::string_view text) {
  std::string_view payload = trimSpace(text);
  // Padded or not, standard Base64 decodes exactly when, line breaks and trailing padding
  // aside, only its letters remain and their count leaves no lone sextet.
  size_t end = payload.size();
  size_t padding = 0;
  for (; end > 0 && (payload[end - 1] == '=' || isLineBreak(payload[end - 1])); --end) {
    if (payload[end - 1] == '=') ++padding;
  }
  size_t letters = 0;
  for (char c : payload.substr(0, end)) {
    if (isLineBreak(c)) continue;
    if (!isBase64Letter(c)) return false;
    ++letters;
  }
  return letters + padding >= kMinImageBase64Length && letters % 4 != 1;
}

bool mayContainImageSource(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != 'i' && c != 'b' && c != '.' && c != '\\') continue;
    for (std::string_view marker : kImageMarkers) {
      if (marker.front() == c && startsWithIgnoreCaseAscii(text.substr(at), marker)) return true;
    }
  }
  return false;
}

bool looksLikeImageURL(std::string_view text) {
  std::string lower = toLowerAscii(text);
  bool hasExtension = std::ranges::any_of(std::initializer_list<std::string_view>{".png", ".jpg", ".jpeg", ".webp", ".gif"},
                                          [&](std::string_view extension) { return lower.find(extension) != std::string::npos; });
  return hasExtension && startsWithLink(lower);
}

void captureResponseImages(std::string_view body, std::string_view contentType, imageStore* store) {
  if (!store || body.empty()) return;
  if (startsWithIgnoreCaseAscii(contentType, "image/")) {
    std::string_view mediaType = trimSpace(contentType.substr(0, contentType.find(';')));
    store->add("data:" + std::string(mediaType) + ";base64," + base64Encode(body));
    return;
  }
  if (!mayContainImageSource(body)) return;
  if (auto value = parseJson(trimSpace(body))) return addSources(*value, *store);
  captureLines(body, *store);
}

captureReadCloser::captureReadCloser(std::unique_ptr<platform::bodyReader> source, std::string contentType,
                                     std::shared_ptr<imageStore> store)
    : source_(std::move(source)), contentType_(std::move(contentType)), store_(std::move(store)) {
  if (!store_) {
    mode_ = mode::off;
  } else {
    mode_ = startsWithIgnoreCaseAscii(contentType_, "image/") ? mode::whole : mode::undecided;
  }
}

captureReadCloser::~captureReadCloser() { close(); }

Result<size_t> captureReadCloser::read(char* data, size_t size) {
  auto count = source_->read(data, size);
  if (!count) return count;
  if (*count == 0) {
    finalize();
    return count;
  }
  take({data, *count});
  return count;
}

void captureReadCloser::close() {
  finalize();
  source_->close();
}

void captureReadCloser::take(std::string_view bytes) {
  if (mode_ == mode::off) return;
  total_ += bytes.size();
  if (total_ > kMaxCapturedBodyBytes) {
    mode_ = mode::off;
    std::string().swap(buffer_);
    found_.clear();
    return;
  }
  if (mode_ == mode::undecided) {
    std::string_view rest = skipAsciiSpace(bytes);
    if (rest.empty()) {
      buffer_.append(bytes);
      return;
    }
    mode_ = mayOpenContainer(rest.front()) ? mode::whole : mode::lines;
    if (mode_ == mode::lines) {
      std::string leading = std::exchange(buffer_, {});
      takeLines(leading);
    }
  }
  if (mode_ == mode::whole) {
    buffer_.append(bytes);
  } else {
    takeLines(bytes);
  }
}

// A line that cannot be a JSON document is passed over, nothing of it kept.
void captureReadCloser::takeLines(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    if (lineKept_) {
      buffer_.append(bytes.substr(0, end));
      if (!lineDecided_) {
        if (auto keep = mayBeJsonLine(buffer_)) {
          lineDecided_ = true;
          lineKept_ = *keep;
          if (!lineKept_) buffer_.clear();
        }
      }
    }
    if (end == std::string_view::npos) return;
    endLine();
    bytes.remove_prefix(end + 1);
  }
}

void captureReadCloser::endLine() {
  if (lineKept_) {
    for (std::string& source : sourcesInLine(buffer_)) found_.push_back(std::move(source));
  }
  if (buffer_.capacity() > kKeptLineCapacity) {
    std::string().swap(buffer_);
  } else {
    buffer_.clear();
  }
  lineKept_ = true;
  lineDecided_ = false;
}

void captureReadCloser::finalize() {
  std::lock_guard lock(finalizing_);
  if (std::exchange(finalized_, true)) return;
  if (mode_ == mode::whole && !buffer_.empty()) captureResponseImages(buffer_, contentType_, store_.get());
  if (mode_ == mode::lines) {
    endLine();
    for (const std::string& source : found_) store_->add(source);
  }
  mode_ = mode::off;
  std::string().swap(buffer_);
  found_.clear();
}

}  // namespace varevo
