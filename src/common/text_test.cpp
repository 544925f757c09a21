#include "common/text.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/format.h"

namespace varevo {
namespace {

TEST(Text, TrimsUnicodeSpace) {
  EXPECT_EQ(trimSpace(" \t\r\n abc \xE3\x80\x80"), "abc");  // ends with U+3000
  EXPECT_EQ(trimSpace("\xC2\xA0" "a b\xE2\x80\x83"), "a b");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("中文"), "中文");
}

TEST(Text, CountsAndCutsCodePoints) {
  EXPECT_EQ(codePointCount("a中\n😀"), 4u);
  EXPECT_EQ(codePointCount("\xff\xfe"), 2u);
  EXPECT_EQ(cutCodePoints("a中文b", 2), "a中");
  EXPECT_EQ(cutCodePoints("ab", 5), "ab");
}

TEST(Text, CutsBytesOnACharacterBoundary) {
  EXPECT_EQ(cutBytesOnBoundary("abc", 5), "abc");
  EXPECT_EQ(cutBytesOnBoundary("a中", 3), "a");  // 中 takes three bytes
  EXPECT_EQ(cutBytesOnBoundary("a中", 4), "a中");
  EXPECT_EQ(logIdentifier("  " + std::string(60, 'x') + " "), std::string(48, 'x'));
}

TEST(Text, ValidatesAndRepairsUtf8) {
  EXPECT_TRUE(isValidUtf8("中文 ok"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));        // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));    // surrogate
  EXPECT_EQ(toValidUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Text, ConvertsUtf16BothWays) {
  std::string text = "Codex 中文 😀";
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
  EXPECT_EQ(utf8ToUtf16("😀").size(), 2u);
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, ComparesAsciiCaseInsensitively) {
  EXPECT_TRUE(equalsIgnoreCaseAscii("Content-Type", "content-type"));
  EXPECT_TRUE(endsWithIgnoreCaseAscii("/V1/Responses", "/responses"));
  EXPECT_TRUE(containsIgnoreCaseAscii("text/Event-Stream; x", "text/event-stream"));
  EXPECT_EQ(splitString("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(replaceAll("a\r\nb", "\r", " "), "a \nb");
}

TEST(ErrorText, WrapsTheCauseAtPercentW) {
  Error cause("拒绝访问");
  EXPECT_EQ(wrapError("保存程序配置失败：%w", cause).message, "保存程序配置失败：拒绝访问");
  EXPECT_EQ(wrapError("本机代理端口 9230 无法使用：%w", Error("busy", ErrorKind::timeout)).kind,
            ErrorKind::timeout);
  EXPECT_EQ(formatText("status=%d path=%s", 404, "/v1"), "status=404 path=/v1");
  EXPECT_EQ(quoteString("a\"b\n"), "\"a\\\"b\\n\"");
}

}  // namespace
}  // namespace varevo
