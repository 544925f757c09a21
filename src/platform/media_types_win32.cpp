// Windows media types from the registry's MIME database: the Extension value of
// HKCR\MIME\Database\Content Type\<type>, and the Content Type value of HKCR\<extension>.
#include <windows.h>

#include "common/text.h"
#include "platform/system_media_types.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

namespace {

// A name that addresses exactly one key: no path separators, nothing unprintable.
bool isPlainKeyName(std::string_view name) {
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return !name.empty();
}

std::string registryText(const std::wstring& key, const wchar_t* value) {
  wchar_t buffer[256];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return {};
  }
  // RegGetValueW ends a REG_SZ with a NUL even when the stored value lacks one.
  return toLowerAscii(trimSpace(fromWide(buffer)));
}

}  // namespace

std::vector<std::string> systemExtensionsForMediaType(std::string_view mediaType) {
  if (!isPlainKeyName(mediaType)) return {};
  std::string extension = registryText(L"MIME\\Database\\Content Type\\" + toWide(mediaType), L"Extension");
  if (extension.size() < 2 || extension.front() != '.') return {};
  return {extension};
}

std::string systemMediaTypeForExtension(std::string_view extension) {
  if (!isPlainKeyName(extension)) return {};
  return registryText(toWide(extension), L"Content Type");
}

}  // namespace varevo::platform
