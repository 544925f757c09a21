#include "routing/unicode_lower.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

TEST(UnicodeLower, SimpleCaseMapping) {
  struct testCase {
    std::string in;
    std::string out;
    size_t codePoints;
  };
  const testCase cases[] = {
      {"Find And REPLACE", "find and replace", 16},
      {"ÄÖÜ ÀÉ", "äöü àé", 6},
      {"ΣΑΣ", "σασ", 3},                        // simple mapping: no final sigma
      {"\xC4\xB0", "i", 1},                     // U+0130 maps to plain i
      {"\xE2\x84\xAA", "k", 1},                 // Kelvin sign
      {"\xC7\x85", "\xC7\x86", 1},              // title-case Dž to dž
      {"ＡＢＣ", "ａｂｃ", 3},                  // full-width letters
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 1},  // Deseret
      {"查找替换 JSON", "查找替换 json", 9},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", 3},    // an invalid byte becomes U+FFFD
      {"", "", 0},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    EXPECT_EQ(appendLowerUnicode(out, c.in), c.codePoints) << c.in;
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

TEST(UnicodeLower, CodePointsWithoutMappingStay) {
  for (char32_t c : {U'a', U'1', U'中', U'ß', U'\U0010FFFF', U'\u0131'}) EXPECT_EQ(toLowerCodePoint(c), c);
  EXPECT_EQ(toLowerCodePoint(U'\U0001E921'), U'\U0001E943');  // Adlam, the highest mapping
}

}  // namespace
}  // namespace varevo
