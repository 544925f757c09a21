// The main window's 32 controls in creation order, with each one's rectangle in the layout: the
// one table the window and its tests read.
#pragma once

#include <array>
#include <utility>

#include "app/window_layout.h"

namespace varevo {

// A control by its place in the creation order, counted from 1.
enum windowControl : int {
  titleLabel = 1, subtitleLabel, relayModeRadio, apiModeRadio, usernameEdit, passwordEdit, loginButton, logoutButton,
  membershipLabel, providerLabel, modelLabel, providerCombo, modelCombo, usageLabel, usageList, advertisementLabel,
  advertisementButton, apiBaseLabel, apiBaseEdit, apiKeyLabel, apiKeyEdit, fetchModelsButton, saveLaunchButton,
  nativeLaunchButton, updateButton, modelsLabel, modelsList, statusLabel, statusEdit, progressLabel, progressBar,
  versionLabel,
};

inline constexpr int kControlCount = versionLabel;

// Every control, in creation order, with its rectangle in `windowLayout`.
inline constexpr std::array<std::pair<windowControl, windowRect windowLayout::*>, kControlCount> kControlPlaces = {{
    {titleLabel, &windowLayout::titleLabel},
    {subtitleLabel, &windowLayout::subtitleLabel},
    {relayModeRadio, &windowLayout::relayModeRadio},
    {apiModeRadio, &windowLayout::apiModeRadio},
    {usernameEdit, &windowLayout::usernameEdit},
    {passwordEdit, &windowLayout::passwordEdit},
    {loginButton, &windowLayout::loginButton},
    {logoutButton, &windowLayout::logoutButton},
    {membershipLabel, &windowLayout::membershipLabel},
    {providerLabel, &windowLayout::providerLabel},
    {modelLabel, &windowLayout::modelLabel},
    {providerCombo, &windowLayout::providerCombo},
    {modelCombo, &windowLayout::modelCombo},
    {usageLabel, &windowLayout::usageLabel},
    {usageList, &windowLayout::usageList},
    {advertisementLabel, &windowLayout::advertisementLabel},
    {advertisementButton, &windowLayout::advertisementButton},
    {apiBaseLabel, &windowLayout::apiBaseLabel},
    {apiBaseEdit, &windowLayout::apiBaseEdit},
    {apiKeyLabel, &windowLayout::apiKeyLabel},
    {apiKeyEdit, &windowLayout::apiKeyEdit},
    {fetchModelsButton, &windowLayout::fetchModelsButton},
    {saveLaunchButton, &windowLayout::saveLaunchButton},
    {nativeLaunchButton, &windowLayout::nativeLaunchButton},
    {updateButton, &windowLayout::updateButton},
    {modelsLabel, &windowLayout::modelsLabel},
    {modelsList, &windowLayout::modelsList},
    {statusLabel, &windowLayout::statusLabel},
    {statusEdit, &windowLayout::statusEdit},
    {progressLabel, &windowLayout::progressLabel},
    {progressBar, &windowLayout::progressBar},
    {versionLabel, &windowLayout::versionLabel},
}};

}  // namespace varevo
