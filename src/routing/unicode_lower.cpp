#include "routing/unicode_lower.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/text.h"

namespace varevo {

// Defined by the generated table source (cmake/unicode_lower_table.cmake).
extern const std::pair<char32_t, char32_t> unicodeLowerPairs[];
extern const size_t unicodeLowerPairCount;

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr unsigned kBlockBits = 7;
constexpr size_t kBlockSize = size_t{1} << kBlockBits;

// Two levels: the block of a code point, then the offset to add within the block. Block 0 holds
// only zeros and serves every block without mappings (most of them, CJK among them).
class lowerTable {
 public:
  lowerTable() : blockOf_(((kLastCodePoint + 1) >> kBlockBits), 0), blocks_(1) {
    for (size_t i = 0; i < unicodeLowerPairCount; ++i) {
      auto [from, to] = unicodeLowerPairs[i];
      auto& block = blockOf_[from >> kBlockBits];
      if (block == 0) {
        block = static_cast<uint16_t>(blocks_.size());
        blocks_.emplace_back();
      }
      blocks_[block][from & (kBlockSize - 1)] = static_cast<int32_t>(to) - static_cast<int32_t>(from);
    }
  }

  // Whether any code point of the block lower-cases to another.
  bool blockMaps(char32_t c) const { return blockOf_[c >> kBlockBits] != 0; }

  char32_t lower(char32_t c) const {
    if (c > kLastCodePoint) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + blocks_[blockOf_[c >> kBlockBits]][c & (kBlockSize - 1)]);
  }

 private:
  std::vector<uint16_t> blockOf_;
  std::vector<std::array<int32_t, kBlockSize>> blocks_;
};

const lowerTable& table() {
  static const lowerTable instance;
  return instance;
}

}  // namespace

char32_t toLowerCodePoint(char32_t codePoint) { return table().lower(codePoint); }

size_t appendLowerUnicode(std::string& out, std::string_view text) {
  const lowerTable& lower = table();
  size_t count = 0;
  size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    ++count;
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++at;
      continue;
    }
    size_t start = at;
    char32_t c = decodeUtf8(text, at);
    bool invalid = c == 0xFFFD && at - start == 1;
    if (invalid) {
      out += "\xEF\xBF\xBD";
    } else if (lower.blockMaps(c)) {
      appendUtf8(out, lower.lower(c));
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return count;
}

std::string toLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendLowerUnicode(out, text);
  return out;
}

}  // namespace varevo
