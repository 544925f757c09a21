// Delivery of generated images to Codex's renderer pages: a background task watches the proxy's
// image store and hands every page, once, the images that no conversation has claimed yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/stop_signal.h"
#include "images/image_store.h"

namespace varevo {

struct deliveryTiming {
  std::chrono::milliseconds tick{750};
};

// Images created this long before the proxy started still count as new.
inline constexpr int64_t kDeliveryGraceMillis = 5000;

// Calls the bridge's window.__halcyraAcceptProxyImages with the records, or throws "Halcyra
// renderer bridge is not ready" when the page has no bridge.
std::string imageDeliveryExpression(const std::vector<proxyImage>& images);

// Runs until `done` is raised, reading the running proxy's image store, its start time (Unix
// milliseconds) and logging to its logger ("image.delivered", sparsely "image.delivery_error").
// Returns at once without a store. The caller keeps the proxy alive while this runs.
void syncProxyImagesToCodex(int port, std::shared_ptr<const imageStore> store, const stopSignal& done,
                            int64_t startedAt, const Logger& logger, deliveryTiming timing = {});

}  // namespace varevo
