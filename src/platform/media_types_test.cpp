#include "platform/media_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace varevo::platform {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

TEST(MediaTypesTest, ExtensionsForCommonImageTypes) {
  auto png = extensionsForMediaType("image/png");
  EXPECT_THAT(png, Contains(".png"));
  EXPECT_TRUE(std::is_sorted(png.begin(), png.end()));
  EXPECT_EQ(png.front(), ".png");

  auto jpeg = extensionsForMediaType("Image/JPEG; q=1");
  EXPECT_THAT(jpeg, Contains(".jpg"));
  EXPECT_THAT(jpeg, Contains(".jpeg"));
  EXPECT_TRUE(std::is_sorted(jpeg.begin(), jpeg.end()));

  EXPECT_THAT(extensionsForMediaType("image/webp"), Contains(".webp"));
  EXPECT_THAT(extensionsForMediaType("image/x-halcyra-unknown"), IsEmpty());
  EXPECT_THAT(extensionsForMediaType(""), IsEmpty());
}

TEST(MediaTypesTest, TypeForExtension) {
  struct extensionCase {
    const char* extension;
    const char* type;
  };
  const extensionCase cases[] = {
      {".png", "image/png"},        {"png", "image/png"},     {".JPG", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".webp", "image/webp"},  {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".mp4", "video/mp4"},   {".js", "text/javascript; charset=utf-8"},
      {".halcyra-unknown", ""},     {"", ""},                 {".", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mediaTypeForExtension(c.extension), c.type) << c.extension;
}

}  // namespace
}  // namespace varevo::platform
