#include "update/host_allow_list.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

TEST(HostAllowList, ExactAndWildcardPatterns) {
  const std::vector<std::string> patterns = {" Download.Halcyra.example ", "*.cdn.example"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"download.halcyra.example", true},
      {"  DOWNLOAD.HALCYRA.EXAMPLE\t", true},
      {"x.download.halcyra.example", false},
      {"download.halcyra.example.evil", false},
      {"a.cdn.example", true},
      {"a.b.CDN.example", true},
      {"cdn.example", false},
      {"xcdn.example", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) {
    EXPECT_EQ(hostAllowed(host, patterns), allowed) << host;
  }
  EXPECT_FALSE(hostAllowed("example", {"*."}));
  EXPECT_FALSE(hostAllowed("a.example", {}));
}

TEST(HostAllowList, TheBuildsListIsTheDistributionHostAlone) {
  EXPECT_EQ(updateHostPatterns("https://Download.Halcyra.example:8443"),
            std::vector<std::string>{"download.halcyra.example"});
  EXPECT_TRUE(updateHostPatterns("not a url").empty());
}

}  // namespace
}  // namespace varevo
