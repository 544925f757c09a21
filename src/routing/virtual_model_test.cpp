#include "routing/virtual_model.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

using list = std::vector<std::string>;

TEST(VirtualModel, OfferedOnlyWithAllFourTargets) {
  struct testCase {
    list in;
    list out;
  };
  const testCase cases[] = {
      {{"grok-4.6", "gpt-5.6-ruvo", "gpt-5.6-kemo"}, {"gpt-5.6-kemo", "gpt-5.6-ruvo", "grok-4.6"}},
      {{"grok-4.6", "gpt-5.6-ruvo", "gpt-5.6-kemo", "gpt-5.6-nivo", "a"},
       {"a", "gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.6-ruvo", "grok-4.6", "halcyra-auto"}},
      {{"halcyra-auto", " grok-4.6 ", "gpt-5.6-ruvo", "halcyra-auto", "gpt-5.6-kemo", "gpt-5.6-nivo"},
       {"gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.6-ruvo", "grok-4.6", "halcyra-auto"}},
      {{"halcyra-auto", "b", " b", "", "  "}, {"b"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(withSmartRouterModel(c.in), c.out);
}

TEST(VirtualModel, RecognisedExactlyAfterTrimming) {
  EXPECT_TRUE(isSmartRouterModel(" halcyra-auto\n"));
  EXPECT_FALSE(isSmartRouterModel("Halcyra-Auto"));
  EXPECT_FALSE(isSmartRouterModel("halcyra-auto-2"));
}

}  // namespace
}  // namespace varevo
