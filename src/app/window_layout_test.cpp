#include "app/window_layout.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

TEST(WindowLayout, FirstLayoutOfTheWindow) {
  windowLayout layout = calculateWindowLayoutForMode(744, 771, true, true);
  EXPECT_EQ(layout.titleLabel, (windowRect{24, 18, 696, 26}));
  EXPECT_EQ(layout.saveLaunchButton, (windowRect{105, 382, 170, 38}));
  EXPECT_EQ(layout.nativeLaunchButton, (windowRect{287, 382, 170, 38}));
  EXPECT_EQ(layout.updateButton, (windowRect{469, 382, 170, 38}));
  EXPECT_EQ(layout.usernameEdit, (windowRect{47, 120, 320, 34}));
  EXPECT_EQ(layout.passwordEdit, (windowRect{377, 120, 320, 34}));
  EXPECT_EQ(layout.loginButton, (windowRect{241, 164, 126, 34}));
  EXPECT_EQ(layout.logoutButton, (windowRect{377, 164, 126, 34}));
  EXPECT_EQ(layout.providerCombo, (windowRect{24, 268, 342, 34}));
  EXPECT_EQ(layout.modelCombo, (windowRect{378, 268, 342, 34}));
  EXPECT_EQ(layout.advertisementLabel, (windowRect{24, 318, 544, 48}));
  EXPECT_EQ(layout.advertisementButton, (windowRect{578, 324, 142, 36}));
  EXPECT_EQ(layout.usageList, (windowRect{24, 466, 696, 82}));
  EXPECT_EQ(layout.statusEdit, (windowRect{24, 651, 696, 32}));
  EXPECT_EQ(layout.versionLabel, (windowRect{24, 745, 696, 20}));
}

TEST(WindowLayout, NarrowWindowKeepsTheMinimumGeometry) {
  windowLayout layout = calculateWindowLayoutForMode(520, 720, true, true);
  EXPECT_EQ(layout.saveLaunchButton, (windowRect{24, 382, 149, 38}));
  EXPECT_EQ(layout.nativeLaunchButton, (windowRect{185, 382, 149, 38}));
  EXPECT_EQ(layout.updateButton, (windowRect{346, 382, 149, 38}));
  EXPECT_EQ(layout.statusLabel, (windowRect{24, 576, 472, 22}));
  // Smaller areas are clipped, never squeezed.
  for (bool accountMode : {true, false}) {
    EXPECT_EQ(calculateWindowLayoutForMode(300, 100, true, accountMode), calculateWindowLayoutForMode(520, 720, true, accountMode));
    EXPECT_EQ(calculateWindowLayoutForMode(-5, 0, false, accountMode), calculateWindowLayoutForMode(520, 720, false, accountMode));
  }
}

TEST(WindowLayout, PasswordFieldTakesTheLargerHalfOfAnOddWidth) {
  windowLayout layout = calculateWindowLayoutForMode(601, 720, true, true);  // F = 553, F - 10 odd
  EXPECT_EQ(layout.usernameEdit, (windowRect{24, 120, 271, 34}));
  EXPECT_EQ(layout.passwordEdit, (windowRect{305, 120, 272, 34}));
}

TEST(WindowLayout, HiddenBannerLeavesItsGap) {
  for (bool accountMode : {true, false}) {
    windowLayout shown = calculateWindowLayoutForMode(744, 771, true, accountMode);
    windowLayout hidden = calculateWindowLayoutForMode(744, 771, false, accountMode);
    EXPECT_EQ(hidden.advertisementLabel, windowRect{});
    EXPECT_EQ(hidden.advertisementButton, windowRect{});
    hidden.advertisementLabel = shown.advertisementLabel;
    hidden.advertisementButton = shown.advertisementButton;
    EXPECT_EQ(hidden, shown) << "accountMode=" << accountMode;
  }
}

TEST(WindowLayout, EachModePlacesOnlyItsPanel) {
  windowLayout api = calculateWindowLayoutForMode(744, 771, true, false);
  EXPECT_EQ(api.apiBaseEdit, (windowRect{24, 144, 696, 34}));
  EXPECT_EQ(api.apiKeyEdit, (windowRect{24, 214, 542, 34}));
  EXPECT_EQ(api.fetchModelsButton, (windowRect{578, 214, 142, 34}));
  EXPECT_EQ(api.modelsList, (windowRect{24, 286, 696, 116}));
  EXPECT_EQ(api.advertisementLabel, (windowRect{24, 418, 544, 48}));
  EXPECT_EQ(api.advertisementButton, (windowRect{578, 424, 142, 36}));
  EXPECT_EQ(api.saveLaunchButton, (windowRect{105, 482, 170, 38}));
  for (const windowRect* relayOnly : {&api.usernameEdit, &api.passwordEdit, &api.loginButton, &api.logoutButton,
                                      &api.membershipLabel, &api.providerLabel, &api.providerCombo, &api.modelLabel,
                                      &api.modelCombo, &api.usageLabel, &api.usageList}) {
    EXPECT_FALSE(relayOnly->placed());
  }
  windowLayout relay = calculateWindowLayoutForMode(744, 771, true, true);
  for (const windowRect* apiOnly : {&relay.apiBaseLabel, &relay.apiBaseEdit, &relay.apiKeyLabel, &relay.apiKeyEdit,
                                    &relay.fetchModelsButton, &relay.modelsLabel, &relay.modelsList}) {
    EXPECT_FALSE(apiOnly->placed());
  }
}

}  // namespace
}  // namespace varevo
