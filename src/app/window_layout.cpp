#include "app/window_layout.h"

#include <algorithm>

namespace varevo {

namespace {

constexpr int64_t kMinLayoutWidth = 520;
constexpr int64_t kMinLayoutHeight = 720;

struct layoutMetrics {
  int64_t W, H, C;  // layout width and height, content width
  int64_t B, E;     // button width, button row indent
};

layoutMetrics metricsFor(int64_t width, int64_t height) {
  layoutMetrics m{};
  m.W = std::max(width, kMinLayoutWidth);
  m.H = std::max(height, kMinLayoutHeight);
  m.C = m.W - 48;
  m.B = std::min<int64_t>((m.W - 72) / 3, 170);
  m.E = (m.W - 3 * m.B - 72) / 2;
  return m;
}

void placeCommonControls(windowLayout& layout, const layoutMetrics& m) {
  layout.titleLabel = {24, 18, m.C, 26};
  layout.subtitleLabel = {24, 46, m.C, 22};
  layout.relayModeRadio = {24, 78, 112, 30};
  layout.apiModeRadio = {150, 78, 112, 30};
  layout.statusLabel = {24, m.H - 144, m.C, 22};
  layout.statusEdit = {24, m.H - 120, m.C, 32};
  layout.progressLabel = {24, m.H - 76, m.C, 20};
  layout.progressBar = {24, m.H - 52, m.C, 18};
  layout.versionLabel = {24, m.H - 26, m.C, 20};
}

// The banner and the row of action buttons, whose height depends on the mode.
void placeBannerAndButtons(windowLayout& layout, const layoutMetrics& m, int64_t bannerY, int64_t buttonsY) {
  layout.advertisementLabel = {24, bannerY, m.W - 200, 48};
  layout.advertisementButton = {m.W - 166, bannerY + 6, 142, 36};
  layout.saveLaunchButton = {m.E + 24, buttonsY, m.B, 38};
  layout.nativeLaunchButton = {m.E + m.B + 36, buttonsY, m.B, 38};
  layout.updateButton = {m.E + 2 * m.B + 48, buttonsY, m.B, 38};
}

void placeAccountPanel(windowLayout& layout, const layoutMetrics& m) {
  int64_t F = std::min<int64_t>(m.C, 650);
  int64_t G = (m.W - F - 48) / 2;
  int64_t U = (F - 10) / 2;
  int64_t L = (m.W - 60) / 2;
  int64_t K = (m.W - 310) / 2;
  layout.usernameEdit = {G + 24, 120, U, 34};
  layout.passwordEdit = {G + U + 34, 120, F - U - 10, 34};
  layout.loginButton = {K + 24, 164, 126, 34};
  layout.logoutButton = {K + 160, 164, 126, 34};
  layout.membershipLabel = {24, 208, m.C, 28};
  layout.providerLabel = {24, 246, L, 20};
  layout.providerCombo = {24, 268, L, 34};
  layout.modelLabel = {L + 36, 246, L, 20};
  layout.modelCombo = {L + 36, 268, L, 34};
  placeBannerAndButtons(layout, m, 318, 382);
  layout.usageLabel = {24, 440, m.C, 22};
  layout.usageList = {24, 466, m.C, 82};
}

void placeExternalApiPanel(windowLayout& layout, const layoutMetrics& m) {
  layout.apiBaseLabel = {24, 120, m.C, 22};
  layout.apiBaseEdit = {24, 144, m.C, 34};
  layout.apiKeyLabel = {24, 190, m.C, 22};
  layout.apiKeyEdit = {24, 214, m.W - 202, 34};
  layout.fetchModelsButton = {m.W - 166, 214, 142, 34};
  layout.modelsLabel = {24, 262, m.C, 22};
  layout.modelsList = {24, 286, m.C, 116};
  placeBannerAndButtons(layout, m, 418, 482);
}

}  // namespace

windowLayout calculateWindowLayoutForMode(int64_t width, int64_t height, bool showAdvertisement, bool accountMode) {
  layoutMetrics m = metricsFor(width, height);
  windowLayout layout;
  placeCommonControls(layout, m);
  if (accountMode) {
    placeAccountPanel(layout, m);
  } else {
    placeExternalApiPanel(layout, m);
  }
  if (!showAdvertisement) {
    layout.advertisementLabel = {};
    layout.advertisementButton = {};
  }
  return layout;
}

}  // namespace varevo
