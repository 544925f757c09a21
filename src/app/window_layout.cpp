#include "app/window_layout.h"

#include <algorithm>

namespace varevo {

namespace {

constexpr int64_t kMinLayoutWidth = 520;
constexpr int64_t kMinLayoutHeight = 720;

struct layoutMetrics {
  int64_t dpi;
  int64_t W, H, C;  // layout width and height, content width
  int64_t B, E;     // button width, button row indent

  // A length of the 96-DPI layout at this DPI.
  int64_t s(int64_t length) const { return scaleForDpi(length, dpi); }
};

layoutMetrics metricsFor(int64_t width, int64_t height, int64_t dpi) {
  layoutMetrics m{};
  m.dpi = dpi;
  m.W = std::max(width, m.s(kMinLayoutWidth));
  m.H = std::max(height, m.s(kMinLayoutHeight));
  m.C = m.W - m.s(48);
  m.B = std::min<int64_t>((m.W - m.s(72)) / 3, m.s(170));
  m.E = (m.W - 3 * m.B - m.s(72)) / 2;
  return m;
}

void placeCommonControls(windowLayout& layout, const layoutMetrics& m) {
  layout.titleLabel = {m.s(24), m.s(18), m.C, m.s(26)};
  layout.subtitleLabel = {m.s(24), m.s(46), m.C, m.s(22)};
  layout.relayModeRadio = {m.s(24), m.s(78), m.s(112), m.s(30)};
  layout.apiModeRadio = {m.s(150), m.s(78), m.s(112), m.s(30)};
  layout.statusLabel = {m.s(24), m.H - m.s(144), m.C, m.s(22)};
  layout.statusEdit = {m.s(24), m.H - m.s(120), m.C, m.s(32)};
  layout.progressLabel = {m.s(24), m.H - m.s(76), m.C, m.s(20)};
  layout.progressBar = {m.s(24), m.H - m.s(52), m.C, m.s(18)};
  layout.versionLabel = {m.s(24), m.H - m.s(26), m.C, m.s(20)};
}

// The banner and the row of action buttons, whose height depends on the mode.
void placeBannerAndButtons(windowLayout& layout, const layoutMetrics& m, int64_t bannerY, int64_t buttonsY) {
  layout.advertisementLabel = {m.s(24), bannerY, m.W - m.s(200), m.s(48)};
  layout.advertisementButton = {m.W - m.s(166), bannerY + m.s(6), m.s(142), m.s(36)};
  layout.saveLaunchButton = {m.E + m.s(24), buttonsY, m.B, m.s(38)};
  layout.nativeLaunchButton = {m.E + m.B + m.s(36), buttonsY, m.B, m.s(38)};
  layout.updateButton = {m.E + 2 * m.B + m.s(48), buttonsY, m.B, m.s(38)};
}

void placeAccountPanel(windowLayout& layout, const layoutMetrics& m) {
  int64_t F = std::min<int64_t>(m.C, m.s(650));
  int64_t G = (m.W - F - m.s(48)) / 2;
  int64_t U = (F - m.s(10)) / 2;
  int64_t L = (m.W - m.s(60)) / 2;
  int64_t K = (m.W - m.s(310)) / 2;
  layout.usernameEdit = {G + m.s(24), m.s(120), U, m.s(34)};
  layout.passwordEdit = {G + U + m.s(34), m.s(120), F - U - m.s(10), m.s(34)};
  layout.loginButton = {K + m.s(24), m.s(164), m.s(126), m.s(34)};
  layout.logoutButton = {K + m.s(160), m.s(164), m.s(126), m.s(34)};
  layout.membershipLabel = {m.s(24), m.s(208), m.C, m.s(28)};
  layout.providerLabel = {m.s(24), m.s(246), L, m.s(20)};
  layout.providerCombo = {m.s(24), m.s(268), L, m.s(34)};
  layout.modelLabel = {L + m.s(36), m.s(246), L, m.s(20)};
  layout.modelCombo = {L + m.s(36), m.s(268), L, m.s(34)};
  placeBannerAndButtons(layout, m, m.s(318), m.s(382));
  layout.usageLabel = {m.s(24), m.s(440), m.C, m.s(22)};
  layout.usageList = {m.s(24), m.s(466), m.C, m.s(82)};
}

void placeExternalApiPanel(windowLayout& layout, const layoutMetrics& m) {
  layout.apiBaseLabel = {m.s(24), m.s(120), m.C, m.s(22)};
  layout.apiBaseEdit = {m.s(24), m.s(144), m.C, m.s(34)};
  layout.apiKeyLabel = {m.s(24), m.s(190), m.C, m.s(22)};
  layout.apiKeyEdit = {m.s(24), m.s(214), m.W - m.s(202), m.s(34)};
  layout.fetchModelsButton = {m.W - m.s(166), m.s(214), m.s(142), m.s(34)};
  layout.modelsLabel = {m.s(24), m.s(262), m.C, m.s(22)};
  layout.modelsList = {m.s(24), m.s(286), m.C, m.s(116)};
  placeBannerAndButtons(layout, m, m.s(418), m.s(482));
}

}  // namespace

int64_t scaleForDpi(int64_t length, int64_t dpi) { return (length * dpi + kBaseDpi / 2) / kBaseDpi; }

windowLayout calculateWindowLayoutForMode(int64_t width, int64_t height, bool showAdvertisement, bool accountMode,
                                          int64_t dpi) {
  layoutMetrics m = metricsFor(width, height, std::max<int64_t>(dpi, 1));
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
