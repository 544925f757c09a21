#include "platform/header_block.h"

#include <charconv>

#include "common/text.h"

namespace varevo::platform {

void takeHeaderLine(headerList& fields, std::string_view line) {
  std::string_view text = trimSpace(line);
  if (text.empty()) return;
  if (line.front() == ' ' || line.front() == '\t') {
    fields.continueLast(text);
    return;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return;
  fields.add(trimSpace(text.substr(0, colon)), trimSpace(text.substr(colon + 1)));
}

headerList parseHeaderBlock(std::string_view block) {
  headerList fields;
  auto lines = splitString(block, '\n');
  for (size_t i = 1; i < lines.size(); ++i) takeHeaderLine(fields, lines[i]);
  return fields;
}

std::optional<uint64_t> declaredContentLength(const headerList& fields) {
  auto value = fields.get("Content-Length");
  if (!value) return std::nullopt;
  std::string_view text = trimSpace(*value);
  uint64_t length = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

}  // namespace varevo::platform
