// The banner in the window: its start-up content, the one refresh from the distribution index,
// its visibility and the link behind its button.
#include <windows.h>

#include <mutex>
#include <optional>
#include <thread>

#include "app/advertisement_cache_path.h"
#include "app/diagnostic_log.h"
#include "app/window_state_win32.h"
#include "banner/advertisement_cache.h"
#include "banner/advertisement_fetch.h"
#include "banner/advertisement_refresh.h"
#include "platform/shell.h"

namespace varevo {

namespace {

// The downloaded banner on its way from the refresh task to the window thread.
class pendingAdvertisement {
 public:
  void store(advertisementConfig config) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(config);
  }
  std::optional<advertisementConfig> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<advertisementConfig> pending_;  // guarded by mutex_
};

pendingAdvertisement& pendingBanner() {
  static pendingAdvertisement pending;
  return pending;
}

void runAdvertisementRefresh(std::string url) {
  auto client = platform::defaultHttpClient();
  auto config = refreshAdvertisement(*client, url, advertisementCachePath(), diagnosticLog);
  if (!config) return;
  pendingBanner().store(std::move(*config));
  PostMessageW(windowState().mainWindow.load(), kApplyAdvertisementMessage, 0, 0);
}

}  // namespace

void setUpAdvertisement() {
  mainWindowState& s = windowState();
  s.currentAdvertisement = defaultAdvertisementConfig(s.origins.relay);
  if (auto cached = loadAdvertisementCache(advertisementCachePath())) s.currentAdvertisement = std::move(*cached);
}

void startAdvertisementRefresh() {
  std::thread(runAdvertisementRefresh, advertisementEndpoint(windowState().origins.distribution)).detach();
}

void applyPendingAdvertisement() {
  mainWindowState& s = windowState();
  auto pending = pendingBanner().take();
  if (!pending) return;
  s.currentAdvertisement = std::move(*pending);
  setText(s.advertisementLabel, s.currentAdvertisement.labelText());
  setText(s.advertisementButton, kAdvertisementButtonCaption);
  setAdvertisementVisibility(s.currentAdvertisement.Enabled);
}

void setAdvertisementVisibility(bool visible) {
  const mainWindowState& s = windowState();
  ShowWindow(s.advertisementLabel, visible ? SW_SHOW : SW_HIDE);
  ShowWindow(s.advertisementButton, visible ? SW_SHOW : SW_HIDE);
  if (s.lastClientWidth > 0 && s.lastClientHeight > 0) layoutControls(s.lastClientWidth, s.lastClientHeight);
}

void openAdvertisementDetails() {
  const advertisementConfig& banner = windowState().currentAdvertisement;
  if (!banner.Enabled || banner.URL.empty()) return;
  if (platform::shellOpen(banner.URL)) messageBox("无法打开详情页面，请稍后重试。\n" + banner.URL, MB_ICONERROR);
}

}  // namespace varevo
