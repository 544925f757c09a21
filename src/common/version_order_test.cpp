#include "common/version_order.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

struct versionCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(CompareVersions, DottedComponents) {
  const versionCase cases[] = {
      {"v1.5.1", "1.5.1", 0},        {"1.5", "1.5.1", -1},       {"2", "1.99.99", 1},
      {"V1.0", "1.0", -1},           {"1.5", "1.5.0", 0},        {"v1.10.0", "1.9.9", 1},
      {"1.5.1", "1.5.0-beta", 1},    {"1.5-beta", "1.5", 0},     {"1.rc1", "1.0", 0},
      {" 1.2.3\n", "1.2.3", 0},      {"", "0", 0},               {"vv1", "0", 0},
      {"99999999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionPart, LeadingDigitsOrZero) {
  std::vector<std::string> parts = {"5-beta", "rc1", "", "012"};
  EXPECT_EQ(versionPart(parts, 0), 5);
  EXPECT_EQ(versionPart(parts, 1), 0);
  EXPECT_EQ(versionPart(parts, 2), 0);
  EXPECT_EQ(versionPart(parts, 3), 12);
  EXPECT_EQ(versionPart(parts, 4), 0);
}

}  // namespace
}  // namespace varevo
