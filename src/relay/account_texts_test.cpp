#include "relay/account_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

usageWindow decodedWindow(std::string_view text) {
  auto window = decodeUsageWindow(Json::parse(text));
  EXPECT_TRUE(window.has_value()) << text;
  return window.value_or(usageWindow{});
}

TEST(UsageWindow, DollarFieldsWinOverPlainOnes) {
  auto dollars = decodedWindow(R"({"used_usd": 1.5, "used": 99, "limit": 5, "limit_usd": 7, "percentage": 21})");
  EXPECT_EQ(dollars.Used, 1.5);
  EXPECT_EQ(dollars.Limit, 7);
  EXPECT_EQ(dollars.Percentage, 21);

  auto plain = decodedWindow(R"({"used": 2, "limit": 4})");
  EXPECT_EQ(plain.Used, 2);
  EXPECT_EQ(plain.Limit, 4);
  EXPECT_EQ(plain.Percentage, 0);

  auto empty = decodedWindow(R"({"limit": null, "used_usd": null})");
  EXPECT_EQ(empty.Used, 0);
  EXPECT_FALSE(empty.Limit.has_value());
}

TEST(UsageWindow, WrongTypesAreDecodingErrors) {
  for (const char* text : {R"({"used": "1"})", R"({"percentage": true})", R"([1])"}) {
    EXPECT_FALSE(decodeUsageWindow(Json::parse(text)).has_value()) << text;
  }
}

progressItem daily(std::optional<usageWindow> window) {
  progressItem item;
  item.Progress.Daily = window;
  return item;
}

TEST(UsageLines, MergesEachPeriodOverAllSubscriptions) {
  std::vector<progressItem> items = {daily(usageWindow{1, 10, 10}), daily(usageWindow{2, 10, 20})};
  items[0].Progress.Monthly = usageWindow{4.5, 0, 0};
  EXPECT_THAT(usageLines(items), ElementsAre("每日用量    $3.00 / $20.00    15%", "每周用量    暂无数据",
                                             "每月用量    已用 $4.50    未设置额度"));
}

TEST(UsageLines, LimitsAddUpWhenTheFirstWindowHasNone) {
  std::vector<progressItem> items = {daily(usageWindow{1, std::nullopt, 0}), daily(std::nullopt),
                                     daily(usageWindow{2, 12, 50})};
  EXPECT_EQ(usageLines(items)[0], "每日用量    $3.00 / $12.00    25%");
  // The first window alone keeps its own percentage.
  EXPECT_EQ(usageLines({daily(usageWindow{1, 3, 7})})[0], "每日用量    $1.00 / $3.00    7%");
}

TEST(UsageLines, NoItemsMeansNoData) {
  EXPECT_THAT(usageLines({}), ElementsAre("每日用量    暂无数据", "每周用量    暂无数据", "每月用量    暂无数据"));
}

TEST(NormalizeProvider, PlatformsOffered) {
  const std::pair<const char*, const char*> cases[] = {
      {" OpenAI ", "ChatGPT"}, {"gemini", "Gemini"}, {"ANTIGRAVITY", "Gemini"},
      {"grok", "Grok"},        {"anthropic", ""},    {"", ""},
  };
  for (const auto& [platform, provider] : cases) EXPECT_EQ(normalizeProvider(platform), provider) << platform;
}

accountKey key(std::string secret, std::optional<int64_t> group, std::optional<accountGroup> record = std::nullopt,
               std::string status = "active") {
  return accountKey{std::move(secret), std::move(status), group, std::move(record)};
}

TEST(ProviderKeys, FirstUsableKeyPerProvider) {
  std::map<int64_t, accountGroup> groups = {{1, {1, "Pro", "openai"}}, {2, {2, "Max", "openai"}},
                                            {3, {3, "Ag", "antigravity"}}};
  std::vector<accountKey> keys = {
      key("sk-inactive", 1, std::nullopt, "disabled"),
      key("   ", 1),
      key(" sk-first ", 1),
      key("sk-second", 2),
      key("sk-no-group", 9),
      key("sk-outside", 4, accountGroup{4, "Other", "grok"}),
      key("sk-gemini", std::nullopt, accountGroup{3, "Ag", "antigravity"}),
      key("sk-unknown", 3, accountGroup{3, "X", "anthropic"}),
  };
  EXPECT_THAT(providerKeysForEntitlements(keys, {1, 2, 3}, groups),
              ElementsAre(Pair("ChatGPT", "sk-first"), Pair("Gemini", "sk-gemini")));
}

TEST(ProviderKeys, NoActiveSubscriptionMeansNoFilter) {
  std::vector<accountKey> keys = {key("sk-grok", 4, accountGroup{4, "G", "grok"}), key("sk-orphan", 5)};
  EXPECT_THAT(providerKeysForEntitlements(keys, {}, {}), ElementsAre(Pair("Grok", "sk-grok")));
}

accountSubscription subscription(std::optional<accountGroup> group) {
  return accountSubscription{1, "expired", std::nullopt, std::move(group)};
}

TEST(MembershipText, NameAndPlans) {
  std::vector<accountSubscription> subscriptions = {subscription(accountGroup{1, "Pro", ""}), subscription(std::nullopt),
                                                    subscription(accountGroup{2, "", ""}),
                                                    subscription(accountGroup{3, "Max", ""})};
  EXPECT_EQ(membershipText("user", " mail@example.com ", subscriptions), "mail@example.com  ·  Pro、Max");
  EXPECT_EQ(membershipText(" user ", "  ", {}), "user");
}

}  // namespace
}  // namespace varevo
