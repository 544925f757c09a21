#include "common/base64.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

struct base64Case {
  std::string text;
  bool valid;
  std::string bytes;
};

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodesStrictly) {
  const base64Case cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"+/8=", true, "\xfb\xff"},
      {"Zm9v\r\nYmFy", true, "foobar"},
      {"\r\n", true, ""},
      {"Zg", false, ""},
      {"Zg=", false, ""},
      {"Zm9v=", false, ""},
      {"Zg==Zg==", false, ""},
      {"-_8=", false, ""},
      {"Zm9 v", false, ""},
  };
  for (const auto& c : cases) {
    auto decoded = base64Decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.valid) << c.text;
    if (decoded && c.valid) {
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t length = 0; length < bytes.size(); length += 37) {
    auto part = bytes.substr(length);
    EXPECT_EQ(base64Decode(base64Encode(part)).value(), part);
  }
}

}  // namespace
}  // namespace varevo
