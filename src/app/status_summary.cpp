#include "app/status_summary.h"

#include "common/text.h"

namespace varevo {

namespace {

// The pieces between white space runs joined with one space; invalid bytes become U+FFFD.
std::u32string collapseSpace(std::string_view text) {
  std::u32string out;
  bool pendingSpace = false;
  for (size_t at = 0; at < text.size();) {
    char32_t codePoint = decodeUtf8(text, at);
    if (isUnicodeSpace(codePoint)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += U' ';
    pendingSpace = false;
    out += codePoint;
  }
  return out;
}

std::string encode(std::u32string_view codePoints) {
  std::string out;
  for (char32_t codePoint : codePoints) appendUtf8(out, codePoint);
  return out;
}

}  // namespace

std::string statusSummary(std::string_view text, int limit) {
  std::u32string collapsed = collapseSpace(text);
  if (limit < 1) return {};
  auto count = static_cast<size_t>(limit);
  if (collapsed.size() <= count) return encode(collapsed);
  if (limit == 1) return "…";
  return encode(std::u32string_view(collapsed).substr(0, count - 1)) + "…";
}

}  // namespace varevo
