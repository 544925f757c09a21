#include "app/bridge_lifetime.h"

#include <mutex>

namespace varevo {

namespace {

std::mutex slotMutex;
std::shared_ptr<rendererBridge> activeBridge;  // guarded by slotMutex

std::shared_ptr<rendererBridge> takeActive() {
  std::lock_guard lock(slotMutex);
  return std::exchange(activeBridge, nullptr);
}

}  // namespace

std::shared_ptr<rendererBridge> beginBridgeLifetime(int port, bridgeScript script, Logger logger, bridgeTiming timing,
                                                    std::stop_token endsWith) {
  if (auto earlier = takeActive()) earlier->end();
  auto bridge = std::make_shared<rendererBridge>(port, std::move(script), std::move(logger), timing, std::move(endsWith));
  std::shared_ptr<rendererBridge> displaced;
  {
    std::lock_guard lock(slotMutex);
    displaced = std::exchange(activeBridge, bridge);
  }
  if (displaced) displaced->end();
  return bridge;
}

void endBridgeLifetime() {
  if (auto bridge = takeActive()) bridge->end();
}

void endBridgeLifetime(const std::shared_ptr<rendererBridge>& bridge) {
  if (!bridge) return;
  {
    std::lock_guard lock(slotMutex);
    if (activeBridge == bridge) activeBridge.reset();
  }
  bridge->end();
}

}  // namespace varevo
