#include "platform/media_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"
#include "platform/system_media_types.h"

namespace varevo::platform {

namespace {

// Common types that must not depend on what a system's table says (a registry that maps .js to
// text/plain, a minimal container without /etc/mime.types).
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kBuiltIn = {{
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
}};

// "Image/PNG; charset=x" gives "image/png".
std::string essenceOf(std::string_view mediaType) {
  return toLowerAscii(trimSpace(mediaType.substr(0, mediaType.find(';'))));
}

std::string normalizedExtension(std::string_view extension) {
  std::string out = toLowerAscii(trimSpace(extension));
  if (!out.empty() && out.front() != '.') out.insert(out.begin(), '.');
  return out;
}

}  // namespace

std::vector<std::string> extensionsForMediaType(std::string_view mediaType) {
  std::string wanted = essenceOf(mediaType);
  if (wanted.empty()) return {};
  std::vector<std::string> out = systemExtensionsForMediaType(wanted);
  for (const auto& [extension, type] : kBuiltIn) {
    if (essenceOf(type) == wanted) out.emplace_back(extension);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string mediaTypeForExtension(std::string_view extension) {
  std::string wanted = normalizedExtension(extension);
  if (wanted.size() < 2) return {};
  for (const auto& [known, type] : kBuiltIn) {
    if (known == wanted) return std::string(type);
  }
  return systemMediaTypeForExtension(wanted);
}

}  // namespace varevo::platform
