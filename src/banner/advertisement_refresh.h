// One refresh of the banner: download, validate, cache. Runs on a background task once per start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "banner/advertisement_config.h"
#include "common/logger.h"
#include "platform/http_client.h"

namespace varevo {

// The downloaded banner, or nothing when the download failed ("advertisement.remote_failed").
// A cache that cannot be written is logged ("advertisement.cache_failed") and the banner is
// still returned.
std::optional<advertisementConfig> refreshAdvertisement(platform::httpClient& client, const std::string& url,
                                                        std::string_view cachePath, const Logger& logger);

}  // namespace varevo
