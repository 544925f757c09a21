#include "common/version_order.h"

#include <algorithm>
#include <limits>

#include "common/text.h"

namespace varevo {

namespace {

std::vector<std::string> versionComponents(std::string_view text) {
  text = trimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  return splitString(text, '.');
}

}  // namespace

int64_t versionPart(const std::vector<std::string>& parts, size_t index) {
  if (index >= parts.size()) return 0;
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : parts[index]) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
  }
  return value;
}

int compareVersions(std::string_view a, std::string_view b) {
  auto left = versionComponents(a);
  auto right = versionComponents(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    int64_t x = versionPart(left, i);
    int64_t y = versionPart(right, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace varevo
