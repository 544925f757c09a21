#include "common/url_encoding.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

TEST(queryValue, decodesTheFirstValue) {
  EXPECT_EQ(queryValue("a=1&b=2&a=3", "a"), "1");
  EXPECT_EQ(queryValue("a=x%2By+z", "a"), "x+y z");
  EXPECT_EQ(queryValue("a=%zz&a=ok", "a"), "ok");
  EXPECT_EQ(queryValue("a", "a"), "");
  EXPECT_EQ(queryValue("b=1", "a"), "");
  EXPECT_EQ(queryValue("%61=1", "a"), "1");
}

TEST(PercentEncoding, PathKeepsSeparatorsSegmentDoesNot) {
  struct encodingCase {
    const char* text;
    const char* path;
    const char* segment;
  } const cases[] = {
      {"/v1/models", "/v1/models", "%2Fv1%2Fmodels"},
      {"a b,c;d", "a%20b,c;d", "a%20b%2Cc%3Bd"},
      {"-_.~$&+:=@", "-_.~$&+:=@", "-_.~$&+:=@"},
      {"模?#%", "%E6%A8%A1%3F%23%25", "%E6%A8%A1%3F%23%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeUrlPath(c.text), c.path) << c.text;
    EXPECT_EQ(escapeUrlPathSegment(c.text), c.segment) << c.text;
  }
}

}  // namespace
}  // namespace varevo
