// The banner in the window: its start-up content, the one refresh from the distribution index,
// its visibility and the link behind its button.
#include <mutex>
#include <optional>
#include <thread>

#include "app/advertisement_cache_path.h"
#include "app/diagnostic_log.h"
#include "app/main_window_win32.h"
#include "banner/advertisement_cache.h"
#include "banner/advertisement_fetch.h"
#include "banner/advertisement_refresh.h"
#include "platform/shell.h"

namespace varevo {

void pendingAdvertisement::store(advertisementConfig config) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(config);
}

std::optional<advertisementConfig> pendingAdvertisement::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

void mainWindow::setUpAdvertisement() {
  currentAdvertisement_ = defaultAdvertisementConfig(origins_.relay);
  if (auto cached = loadAdvertisementCache(advertisementCachePath())) currentAdvertisement_ = std::move(*cached);
}

void mainWindow::startAdvertisementRefresh() {
  std::thread([this, url = advertisementEndpoint(origins_.distribution)] {
    auto client = platform::defaultHttpClient();
    auto config = refreshAdvertisement(*client, url, advertisementCachePath(), diagnosticLog);
    if (!config) return;
    pendingAdvertisement_.store(std::move(*config));
    PostMessageW(window_.load(), kApplyAdvertisementMessage, 0, 0);
  }).detach();
}

void mainWindow::applyPendingAdvertisement() {
  auto pending = pendingAdvertisement_.take();
  if (!pending) return;
  currentAdvertisement_ = std::move(*pending);
  setText(control(advertisementLabel), currentAdvertisement_.labelText());
  setText(control(advertisementButton), kAdvertisementButtonCaption);
  setAdvertisementVisibility(currentAdvertisement_.Enabled);
}

void mainWindow::setAdvertisementVisibility(bool visible) {
  ShowWindow(control(advertisementLabel), visible ? SW_SHOW : SW_HIDE);
  ShowWindow(control(advertisementButton), visible ? SW_SHOW : SW_HIDE);
  layoutAgain();
}

void mainWindow::openAdvertisementDetails() const {
  const advertisementConfig& banner = currentAdvertisement_;
  if (!banner.Enabled || banner.URL.empty()) return;
  if (platform::shellOpen(banner.URL)) messageBox("无法打开详情页面，请稍后重试。\n" + banner.URL, MB_ICONERROR);
}

}  // namespace varevo
