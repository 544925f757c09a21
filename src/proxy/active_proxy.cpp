#include "proxy/active_proxy.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace varevo {

namespace {

// Gives the operating system time to release the port of the proxy just closed.
constexpr std::chrono::milliseconds kPortReleaseWait{150};

std::mutex slotMutex;
std::shared_ptr<apiProxy> activeProxy;  // guarded by slotMutex

}  // namespace

Result<std::shared_ptr<apiProxy>> replaceAPIProxy(std::string_view baseURL, std::string_view key, Logger logger,
                                                  apiProxyOptions options) {
  std::lock_guard lock(slotMutex);
  if (activeProxy) {
    activeProxy->close();
    activeProxy.reset();
    std::this_thread::sleep_for(kPortReleaseWait);
  }
  auto started = startAPIProxy(baseURL, key, std::move(logger), std::move(options));
  if (started) activeProxy = *started;
  return started;
}

bool hasActiveProxy() {
  std::lock_guard lock(slotMutex);
  return activeProxy != nullptr;
}

void stopActiveProxy() {
  std::lock_guard lock(slotMutex);
  if (activeProxy) activeProxy->close();
  activeProxy.reset();
}

void stopAPIProxy(const std::shared_ptr<apiProxy>& proxy) {
  std::lock_guard lock(slotMutex);
  if (!proxy) return;
  proxy->close();
  if (activeProxy == proxy) activeProxy.reset();
}

}  // namespace varevo
