#include "app/status_summary.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(StatusSummary, CollapsesWhiteSpaceOntoOneLine) {
  EXPECT_EQ(statusSummary("  连接\r\n失败：\t 超时  ", 120), "连接 失败： 超时");
  EXPECT_EQ(statusSummary("a\u3000b\u00a0\u00a0c", 120), "a b c");  // Unicode blanks count too
  EXPECT_EQ(statusSummary(" \n ", 120), "");
}

TEST(StatusSummary, CutsByCodePoints) {
  struct cutCase {
    std::string text;
    int limit;
    std::string expected;
  } cases[] = {
      {repeated("汉", 120), 120, repeated("汉", 120)},
      {repeated("汉", 130), 120, repeated("汉", 119) + "…"},
      {repeated("x", 200), 96, repeated("x", 95) + "…"},
      {"abc", 1, "…"},
      {"a", 1, "a"},
      {"abc", 0, ""},
      {"abc", -3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(statusSummary(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(StatusSummary, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(statusSummary("ok \xE6\xB1", 120), "ok \uFFFD\uFFFD");
}

}  // namespace
}  // namespace varevo
