// POSIX media types from /etc/mime.types ("type ext ext ..." lines, "#" comments), read once.
#include <map>

#include "common/text.h"
#include "platform/files.h"
#include "platform/system_media_types.h"

namespace varevo::platform {

namespace {

constexpr size_t kTableCap = 4 << 20;

struct mimeTable {
  std::map<std::string, std::vector<std::string>> extensionsByType;
  std::map<std::string, std::string> typeByExtension;
};

mimeTable parseMimeTypes(std::string_view text) {
  mimeTable table;
  for (const auto& line : splitString(text, '\n')) {
    std::string_view content = line;
    content = content.substr(0, content.find('#'));
    std::vector<std::string> fields;
    for (const auto& field : splitString(replaceAll(content, "\t", " "), ' ')) {
      if (!trimSpace(field).empty()) fields.push_back(toLowerAscii(trimSpace(field)));
    }
    if (fields.size() < 2 || fields[0].find('/') == std::string::npos) continue;
    for (size_t i = 1; i < fields.size(); ++i) {
      std::string extension = "." + fields[i];
      table.extensionsByType[fields[0]].push_back(extension);
      table.typeByExtension.try_emplace(extension, fields[0]);
    }
  }
  return table;
}

const mimeTable& systemTable() {
  static const mimeTable table = [] {
    auto text = readFile("/etc/mime.types", kTableCap);
    return text ? parseMimeTypes(*text) : mimeTable{};
  }();
  return table;
}

}  // namespace

std::vector<std::string> systemExtensionsForMediaType(std::string_view mediaType) {
  const auto& table = systemTable();
  auto found = table.extensionsByType.find(std::string(mediaType));
  return found == table.extensionsByType.end() ? std::vector<std::string>{} : found->second;
}

std::string systemMediaTypeForExtension(std::string_view extension) {
  const auto& table = systemTable();
  auto found = table.typeByExtension.find(std::string(extension));
  return found == table.typeByExtension.end() ? std::string() : found->second;
}

}  // namespace varevo::platform
