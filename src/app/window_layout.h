// Where the main window's controls go for a client size, a banner state, a connection mode and
// the window's DPI: plain geometry, free of window handles.
#pragma once

#include <cstdint>

namespace varevo {

// A control's place in client pixels; all zero when the control is not placed.
struct windowRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const windowRect&) const = default;
  bool placed() const { return width >= 1 && height >= 1; }
};

// One rectangle per control, in layout order.
struct windowLayout {
  windowRect titleLabel, subtitleLabel, relayModeRadio, apiModeRadio;
  windowRect advertisementLabel, advertisementButton;
  windowRect apiBaseLabel, apiBaseEdit, apiKeyLabel, apiKeyEdit, fetchModelsButton;
  windowRect saveLaunchButton, nativeLaunchButton, updateButton;
  windowRect modelsLabel, modelsList;
  windowRect usernameEdit, passwordEdit, loginButton, logoutButton, membershipLabel;
  windowRect providerLabel, providerCombo, modelLabel, modelCombo, usageLabel, usageList;
  windowRect statusLabel, statusEdit, progressLabel, progressBar, versionLabel;

  bool operator==(const windowLayout&) const = default;
};

// The DPI at which the layout's lengths are given; other DPIs scale them.
inline constexpr int64_t kBaseDpi = 96;

// A length of the 96-DPI layout at `dpi`, rounded to the nearest pixel.
int64_t scaleForDpi(int64_t length, int64_t dpi);

// The layout for a client area of width × height pixels at `dpi`. A client narrower than 520 or
// lower than 720 (scaled) is laid out as if it had that size, so the controls are clipped rather
// than squeezed. The banner's state changes only the banner's own rectangles. At 96 DPI every
// length is the window's own; at other DPIs each length is scaled before the arithmetic.
windowLayout calculateWindowLayoutForMode(int64_t width, int64_t height, bool showAdvertisement, bool accountMode,
                                          int64_t dpi = kBaseDpi);

}  // namespace varevo
