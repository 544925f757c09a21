#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ranges>
#include <vector>

#include "app/window_controls.h"

namespace varevo {
namespace {

bool overlap(const windowRect& a, const windowRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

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

TEST(WindowLayout, LengthsScaleToTheNearestPixel) {
  struct scaleCase {
    int64_t length, dpi, scaled;
  };
  for (auto [length, dpi, scaled] : std::vector<scaleCase>{
           {744, 96, 744}, {26, 96, 26}, {26, 120, 33}, {22, 120, 28}, {10, 120, 13}, {744, 120, 930},
           {26, 144, 39}, {771, 144, 1157}, {771, 192, 1542}, {0, 144, 0}}) {
    EXPECT_EQ(scaleForDpi(length, dpi), scaled) << length << " at " << dpi;
  }
}

// At each DPI the window's first client size gets the 96-DPI layout scaled: every edge within
// a pixel of the scaled one (divisions round once more), nothing outside the client area and
// no two controls on top of each other.
TEST(WindowLayout, FollowsTheDpi) {
  for (int64_t dpi : {96, 120, 144, 192}) {
    for (bool accountMode : {true, false}) {
      SCOPED_TRACE("dpi=" + std::to_string(dpi) + " accountMode=" + std::to_string(accountMode));
      int64_t width = scaleForDpi(744, dpi), height = scaleForDpi(771, dpi);
      windowLayout base = calculateWindowLayoutForMode(744, 771, true, accountMode);
      windowLayout scaled = calculateWindowLayoutForMode(width, height, true, accountMode, dpi);
      std::vector<windowRect> placed;
      for (auto member : kControlPlaces | std::views::values) {
        const windowRect& at96 = base.*member;
        const windowRect& rect = scaled.*member;
        ASSERT_EQ(rect.placed(), at96.placed());
        if (!rect.placed()) continue;
        EXPECT_LE(std::abs(rect.x - scaleForDpi(at96.x, dpi)), 1) << rect.x;
        EXPECT_LE(std::abs(rect.y - scaleForDpi(at96.y, dpi)), 1) << rect.y;
        EXPECT_LE(std::abs(rect.x + rect.width - scaleForDpi(at96.x + at96.width, dpi)), 1) << rect.width;
        EXPECT_LE(std::abs(rect.y + rect.height - scaleForDpi(at96.y + at96.height, dpi)), 1) << rect.height;
        EXPECT_GE(rect.x, 0);
        EXPECT_GE(rect.y, 0);
        EXPECT_LE(rect.x + rect.width, width);
        EXPECT_LE(rect.y + rect.height, height);
        for (const windowRect& other : placed) EXPECT_FALSE(overlap(rect, other)) << rect.x << "," << rect.y;
        placed.push_back(rect);
      }
    }
  }
}

TEST(WindowLayout, ScaledLayoutAtTheFirstSize) {
  struct firstLayout {
    int64_t dpi;
    windowRect title, saveLaunch, update, password, status, version;
  };
  for (const auto& expected : std::vector<firstLayout>{
           {96, {24, 18, 696, 26}, {105, 382, 170, 38}, {469, 382, 170, 38}, {377, 120, 320, 34}, {24, 651, 696, 32},
            {24, 745, 696, 20}},
           {120, {30, 23, 870, 33}, {130, 478, 213, 48}, {586, 478, 213, 48}, {471, 150, 400, 43}, {30, 814, 870, 40},
            {30, 931, 870, 25}},
           {144, {36, 27, 1044, 39}, {157, 573, 255, 57}, {703, 573, 255, 57}, {565, 180, 480, 51}, {36, 977, 1044, 48},
            {36, 1118, 1044, 30}},
           {192, {48, 36, 1392, 52}, {210, 764, 340, 76}, {938, 764, 340, 76}, {754, 240, 640, 68}, {48, 1302, 1392, 64},
            {48, 1490, 1392, 40}},
       }) {
    SCOPED_TRACE("dpi=" + std::to_string(expected.dpi));
    windowLayout layout = calculateWindowLayoutForMode(scaleForDpi(744, expected.dpi), scaleForDpi(771, expected.dpi),
                                                       true, true, expected.dpi);
    EXPECT_EQ(layout.titleLabel, expected.title);
    EXPECT_EQ(layout.saveLaunchButton, expected.saveLaunch);
    EXPECT_EQ(layout.updateButton, expected.update);
    EXPECT_EQ(layout.passwordEdit, expected.password);
    EXPECT_EQ(layout.statusEdit, expected.status);
    EXPECT_EQ(layout.versionLabel, expected.version);
  }
}

TEST(WindowLayout, MinimumGeometryScalesWithTheDpi) {
  for (int64_t dpi : {96, 120, 144, 192}) {
    for (bool accountMode : {true, false}) {
      EXPECT_EQ(calculateWindowLayoutForMode(520, 720, true, accountMode, dpi),
                calculateWindowLayoutForMode(scaleForDpi(520, dpi), scaleForDpi(720, dpi), true, accountMode, dpi))
          << dpi;
    }
  }
  EXPECT_EQ(calculateWindowLayoutForMode(744, 771, false, true, 96), calculateWindowLayoutForMode(744, 771, false, true));
}

}  // namespace
}  // namespace varevo
