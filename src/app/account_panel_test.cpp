#include "app/account_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>

namespace varevo {
namespace {

using models = std::vector<std::string>;
using keys = std::map<std::string, std::string>;

bool allEnabled(const accountPanel& panel, std::span<const windowControl> controls) {
  return std::ranges::all_of(controls, [&](windowControl control) { return panel.enabled(control); });
}
bool noneEnabled(const accountPanel& panel, std::span<const windowControl> controls) {
  return std::ranges::none_of(controls, [&](windowControl control) { return panel.enabled(control); });
}

TEST(AccountPanel, BusyStatesDisableOnlyTheirOwnControls) {
  struct busyCase {
    const char* name;
    std::function<void(accountPanel&)> events;
    bool accountControls;  // enabled afterwards
    bool actionButtons;
  };
  const busyCase cases[] = {
      {"idle", [](accountPanel&) {}, true, true},
      {"sign-in running", [](accountPanel& p) { p.setAccountBusy(true); }, false, true},
      {"launch running", [](accountPanel& p) { p.setActionsBusy(true); }, true, false},
      {"sign-in during a launch",
       [](accountPanel& p) {
         p.setActionsBusy(true);
         p.setAccountBusy(true);
       },
       false, false},
      {"sign-in ends during a launch",
       [](accountPanel& p) {
         p.setActionsBusy(true);
         p.setAccountBusy(true);
         p.setAccountBusy(false);
       },
       true, false},
      {"launch ends during a sign-in",
       [](accountPanel& p) {
         p.setAccountBusy(true);
         p.setActionsBusy(true);
         p.setActionsBusy(false);
       },
       false, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    accountPanel panel;
    test.events(panel);
    EXPECT_EQ(panel.accountBusy(), !test.accountControls);
    EXPECT_TRUE(test.accountControls ? allEnabled(panel, kAccountControls) : noneEnabled(panel, kAccountControls));
    EXPECT_TRUE(test.actionButtons ? allEnabled(panel, kActionButtons) : noneEnabled(panel, kActionButtons));
    // The rest of the window is never disabled.
    for (windowControl other : {titleLabel, providerCombo, modelCombo, apiBaseEdit, apiKeyEdit, advertisementButton,
                                modelsList, statusEdit}) {
      EXPECT_TRUE(panel.enabled(other)) << "control " << other;
    }
  }
}

TEST(AccountPanel, PlaceholdersShowInEmptyFieldsAndLeaveOnFocus) {
  struct placeholderCase {
    loginField field;
    std::string_view text;
    std::optional<std::string_view> word;
  };
  const placeholderCase cases[] = {
      {loginField::username, "", "用户"},
      {loginField::password, "", "密码"},
      {loginField::username, "neo", std::nullopt},
      {loginField::password, " ", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.text));
    accountPanel panel;
    EXPECT_EQ(panel.placeholderFor(test.field, test.text), test.word);
    EXPECT_EQ(panel.placeholderShown(test.field), test.word.has_value());
    EXPECT_EQ(panel.takeFocus(test.field), test.word.has_value());  // clears a shown placeholder
    EXPECT_FALSE(panel.placeholderShown(test.field));
    EXPECT_FALSE(panel.takeFocus(test.field));  // a second focus leaves the typed text alone
  }
  accountPanel panel;
  panel.placeholderFor(loginField::username, "");
  EXPECT_FALSE(panel.placeholderShown(loginField::password));  // each field keeps its own
}

TEST(AccountPanel, SignInTakesTheTrimmedUserAndThePasswordAsTyped) {
  struct credentialsCase {
    const char* name;
    std::string_view username, password;
    bool usernamePlaceholder, passwordPlaceholder;
    std::optional<signInCredentials> expected;  // nothing: the warning
  };
  const credentialsCase cases[] = {
      {"typed", " neo@relay.test ", " pass word ", false, false, signInCredentials{"neo@relay.test", " pass word "}},
      {"user field shows its placeholder", "用户", "secret", true, false, std::nullopt},
      {"password field shows its placeholder", "neo", "密码", false, true, std::nullopt},
      {"user of spaces", "   ", "secret", false, false, std::nullopt},
      {"empty password", "neo", "", false, false, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    accountPanel panel;
    if (test.usernamePlaceholder) panel.placeholderFor(loginField::username, "");
    if (test.passwordPlaceholder) panel.placeholderFor(loginField::password, "");
    auto credentials = panel.signInRequest(test.username, test.password);
    if (!test.expected) {
      ASSERT_FALSE(credentials.has_value());
      EXPECT_EQ(credentials.error(), "请输入用户和密码。");
      continue;
    }
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->username, test.expected->username);
    EXPECT_EQ(credentials->password, test.expected->password);
  }
}

TEST(AccountPanel, OffersTheProvidersWithKeysInTheirFixedOrder) {
  struct providersCase {
    keys providerKeys;
    models offered;
  };
  const providersCase cases[] = {
      {{{"Grok", "sk-grok"}, {"ChatGPT", "sk-chat"}, {"Gemini", "sk-gemini"}}, {"ChatGPT", "Gemini", "Grok"}},
      {{{"Grok", "sk-grok"}, {"Gemini", "sk-gemini"}}, {"Gemini", "Grok"}},
      {{{"ChatGPT", ""}, {"Claude", "sk-claude"}}, {}},
      {{}, {}},
  };
  for (const auto& test : cases) {
    accountPanel panel;
    EXPECT_EQ(panel.signIn(test.providerKeys), test.offered);
    EXPECT_TRUE(panel.signedIn());
  }
}

TEST(AccountPanel, ProviderSelectionFetchesOnceThenShowsTheCache) {
  accountPanel panel;
  EXPECT_EQ(panel.chooseProvider("Gemini").next, providerChoice::step::ignore);  // signed out

  panel.signIn({{"Gemini", "sk-gemini"}, {"Grok", "sk-grok"}, {"ChatGPT", ""}});
  EXPECT_EQ(panel.chooseProvider("ChatGPT").next, providerChoice::step::ignore);  // no key
  providerChoice first = panel.chooseProvider("Gemini");
  EXPECT_EQ(first.next, providerChoice::step::fetch);
  EXPECT_EQ(first.key, "sk-gemini");

  // A second provider's fetch starts before the first one's list arrives; each list is cached
  // under its own provider, and the list of the provider selected when it arrives is shown.
  EXPECT_EQ(panel.chooseProvider("Grok").next, providerChoice::step::fetch);
  EXPECT_EQ(panel.receiveModels({"gemini-3"}, "Gemini", "Grok"), modelsTarget::cacheOnly);
  EXPECT_EQ(panel.receiveModels({"grok-4.6"}, "Grok", "Grok"), modelsTarget::modelCombo);
  EXPECT_EQ(panel.providerModels("Gemini"), models{"gemini-3"});

  providerChoice cached = panel.chooseProvider("Gemini");
  EXPECT_EQ(cached.next, providerChoice::step::showCached);
  EXPECT_EQ(cached.models, models{"gemini-3"});
  EXPECT_EQ(panel.currentModels(), models{"gemini-3"});

  // An empty list counts as none: selecting the provider again fetches.
  panel.receiveModels({}, "Grok", "Grok");
  EXPECT_EQ(panel.chooseProvider("Grok").next, providerChoice::step::fetch);
}

TEST(AccountPanel, ExternalApiListsAreKeptApartFromProviderLists) {
  struct listCase {
    const char* name;
    bool relayMode;
    std::string provider;
    modelsTarget target;
    models apiModels;  // afterwards
  };
  const listCase cases[] = {
      {"external API mode", false, "", modelsTarget::modelsList, {"gpt-5.5"}},
      {"fetch ends after the switch to the relay mode", true, "", modelsTarget::modelsList, {"saved-model"}},
      {"a provider's list", false, "Gemini", modelsTarget::cacheOnly, {"saved-model"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    accountPanel panel;
    panel.loadSavedModels({"saved-model"});
    panel.setMode(test.relayMode);
    EXPECT_EQ(panel.receiveModels({"gpt-5.5"}, test.provider, "Grok"), test.target);
    EXPECT_EQ(panel.apiModels(), test.apiModels);
    EXPECT_EQ(panel.currentModels(), models{"gpt-5.5"});
  }
}

TEST(AccountPanel, ModeSwitchKeepsTheSignInAndSignOutForgetsIt) {
  accountPanel panel;
  EXPECT_TRUE(panel.accountMode());
  panel.signIn({{"Gemini", "sk-gemini"}});
  panel.receiveModels({"gemini-3"}, "Gemini", "Gemini");

  EXPECT_EQ(panel.setMode(false), "填入 API 地址和 Key，点击“获取模型”。");
  EXPECT_FALSE(panel.accountMode());
  EXPECT_EQ(panel.setMode(true), "登录后选择上游和模型。");
  EXPECT_TRUE(panel.signedIn());
  EXPECT_EQ(panel.providerKey("Gemini"), "sk-gemini");
  EXPECT_EQ(panel.chooseProvider("Gemini").next, providerChoice::step::showCached);

  // A new sign-in replaces the keys and empties the cache.
  panel.signIn({{"Gemini", "sk-other"}});
  EXPECT_EQ(panel.providerKey("Gemini"), "sk-other");
  EXPECT_TRUE(panel.providerModels("Gemini").empty());

  panel.signOut();
  EXPECT_FALSE(panel.signedIn());
  EXPECT_EQ(panel.providerKey("Gemini"), "");
  EXPECT_EQ(panel.chooseProvider("Gemini").next, providerChoice::step::ignore);
  EXPECT_EQ(panel.currentModels(), models{"gemini-3"});  // signing out leaves the launch's list
}

}  // namespace
}  // namespace varevo
