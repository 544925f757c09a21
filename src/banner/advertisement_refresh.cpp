#include "banner/advertisement_refresh.h"

#include "banner/advertisement_cache.h"
#include "banner/advertisement_fetch.h"

namespace varevo {

std::optional<advertisementConfig> refreshAdvertisement(platform::httpClient& client, const std::string& url,
                                                        std::string_view cachePath, const Logger& logger) {
  auto fetched = fetchAdvertisementConfig(client, url);
  if (!fetched) {
    logEvent(logger, "advertisement.remote_failed", fetched.error().message);
    return std::nullopt;
  }
  if (auto error = saveAdvertisementCache(cachePath, fetched->config)) {
    logEvent(logger, "advertisement.cache_failed", error->message);
  }
  return std::move(fetched->config);
}

}  // namespace varevo
