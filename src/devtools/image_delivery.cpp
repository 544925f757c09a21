#include "devtools/image_delivery.h"

#include <map>
#include <set>

#include "common/format.h"
#include "common/json.h"
#include "common/text.h"
#include "devtools/cdp_targets.h"
#include "devtools/periodic_ticker.h"
#include "devtools/renderer_injection.h"

namespace varevo {

namespace {

bool shouldLogDeliveryError(int count) { return count == 1 || count == 10 || count % 100 == 0; }

// What the task remembers about one page.
struct pageDeliveries {
  std::set<std::string> delivered;
  int failures = 0;
};

std::vector<proxyImage> undeliveredImages(const std::vector<proxyImage>& images, int64_t startedAt,
                                          const std::set<std::string>& delivered) {
  std::vector<proxyImage> selection;
  for (const auto& image : images) {
    if (!image.ConversationKey.empty() || image.CreatedAt < startedAt - kDeliveryGraceMillis) continue;
    if (delivered.contains(image.ID)) continue;
    selection.push_back(image);
  }
  return selection;
}

void deliverToPage(const cdpTarget& target, const std::vector<proxyImage>& images, int64_t startedAt,
                   pageDeliveries& page, const Logger& logger) {
  auto selection = undeliveredImages(images, startedAt, page.delivered);
  if (selection.empty()) return;
  std::string id = logIdentifier(target.ID);
  if (auto error = evaluateTarget(target.WebSocketDebuggerURL, imageDeliveryExpression(selection))) {
    if (shouldLogDeliveryError(++page.failures)) {
      logEvent(logger, "image.delivery_error", formatText("target=%s error=%s", id.c_str(), error->message.c_str()));
    }
    return;
  }
  page.failures = 0;
  for (const auto& image : selection) page.delivered.insert(image.ID);
  logEvent(logger, "image.delivered", formatText("target=%s count=%zu", id.c_str(), selection.size()));
}

}  // namespace

std::string imageDeliveryExpression(const std::vector<proxyImage>& images) {
  return "(() => {"
         "if (typeof window.__halcyraAcceptProxyImages !== \"function\") {"
         "throw new Error(\"Halcyra renderer bridge is not ready\");"
         "}"
         "return window.__halcyraAcceptProxyImages(" +
         encodeJsonHtmlSafe(imageListJson(images)) +
         ");"
         "})()";
}

void syncProxyImagesToCodex(int port, std::shared_ptr<const imageStore> store, const stopSignal& done,
                            int64_t startedAt, const Logger& logger, deliveryTiming timing) {
  if (!store) return;
  std::map<std::string, pageDeliveries> pages;
  periodicTicker ticker(timing.tick);
  while (ticker.waitForTick(done)) {
    auto images = store->listForConversation("");
    if (images.empty()) continue;
    auto targets = listCDPTargets(*platform::defaultHttpClient(), port);
    if (!targets) continue;
    for (const auto& target : *targets) {
      if (isRendererTarget(target)) deliverToPage(target, images, startedAt, pages[target.ID], logger);
    }
  }
}

}  // namespace varevo
