#include "images/image_capture.h"

#include <algorithm>
#include <set>

#include "common/base64.h"
#include "common/text.h"

namespace varevo {

namespace {

constexpr int kMaxSourceDepth = 10;
constexpr size_t kMinImageBase64Length = 256;

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

std::string withoutLineBreaks(std::string_view text) {
  if (std::ranges::none_of(text, isLineBreak)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!isLineBreak(c)) out += c;
  }
  return out;
}

bool startsWithLink(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

// Collects each distinct source once, in the order met.
class sourceCollector {
 public:
  void walk(const Json& value, const std::string& inheritedKind, int depth) {
    if (depth > kMaxSourceDepth || value.is_null()) return;
    if (value.is_array()) {
      for (const Json& element : value) walk(element, inheritedKind, depth + 1);
    } else if (value.is_object()) {
      walkObject(value, inheritedKind, depth);
    }
  }

  std::vector<std::string> take() { return std::move(sources_); }

 private:
  void walkObject(const Json& object, const std::string& inheritedKind, int depth) {
    std::string kind = objectKind(object, inheritedKind);
    std::string mediaType = objectMediaType(object);
    bool imageLike = kind.find("image_generation") != std::string::npos || kind == "output_image" ||
                     kind == "image" || kind == "images" || mediaType.starts_with("image/");
    for (const auto& [rawName, member] : object.items()) {
      std::string name = toLowerAscii(rawName);
      if (member.is_string()) {
        visitString(name, member.get_ref<const std::string&>(), mediaType, imageLike);
        continue;
      }
      bool imageMember = name.find("image") != std::string::npos || name == "inline_data" || name == "inlinedata";
      walk(member, imageMember ? std::string("image") : kind, depth + 1);
    }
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
    if (value.starts_with("data:image/")) return addSource(std::string(value));
    bool base64Member = name == "b64_json" || name == "image_base64" || ((name == "result" || name == "data") && imageLike);
    if (base64Member) {
      std::string payload = withoutLineBreaks(value);
      if (looksLikeImageBase64(payload)) {
        return addSource("data:" + (mediaType.empty() ? std::string("image/png") : mediaType) + ";base64," + payload);
      }
    }
    if ((name == "image_url" || name == "imageurl" || imageLike) && startsWithLink(value)) {
      return addSource(std::string(value));
    }
    if ((name == "url" || name == "src") && looksLikeImageURL(value)) addSource(std::string(value));
  }

  void addSource(std::string source) {
    if (seen_.insert(source).second) sources_.push_back(std::move(source));
  }

  std::set<std::string> seen_;
  std::vector<std::string> sources_;
};

void addSources(const Json& value, imageStore& store) {
  for (const std::string& source : extractImageSources(value)) store.add(source);
}

// Event-stream bodies and JSON lines: each line, without a "data:" prefix, as its own document.
void captureLines(std::string_view body, imageStore& store) {
  for (const std::string& rawLine : splitString(body, '\n')) {
    std::string_view line = trimSpace(rawLine);
    if (line.starts_with("data:")) line = trimSpace(line.substr(5));
    if (line.empty() || line == "[DONE]") continue;
    if (auto value = parseJson(line)) addSources(*value, store);
  }
}

}  // namespace

std::vector<std::string> extractImageSources(const Json& value) {
  sourceCollector collector;
  collector.walk(value, "", 0);
  return collector.take();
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
  if (auto value = parseJson(trimSpace(body))) return addSources(*value, *store);
  captureLines(body, *store);
}

captureReadCloser::captureReadCloser(std::unique_ptr<platform::bodyReader> source, std::string contentType,
                                     std::shared_ptr<imageStore> store)
    : source_(std::move(source)), contentType_(std::move(contentType)), store_(std::move(store)) {}

captureReadCloser::~captureReadCloser() { close(); }

Result<size_t> captureReadCloser::read(char* data, size_t size) {
  auto count = source_->read(data, size);
  if (!count) return count;
  if (*count == 0) {
    finalize();
    return count;
  }
  if (overflow_) return count;
  if (buffer_.size() + *count > kMaxCapturedBodyBytes) {
    overflow_ = true;
    std::string().swap(buffer_);
  } else {
    buffer_.append(data, *count);
  }
  return count;
}

void captureReadCloser::close() {
  finalize();
  source_->close();
}

void captureReadCloser::finalize() {
  std::call_once(once_, [this] {
    if (overflow_ || !store_ || buffer_.empty()) return;
    captureResponseImages(buffer_, contentType_, store_.get());
    std::string().swap(buffer_);
  });
}

}  // namespace varevo
