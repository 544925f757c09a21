// Reading the banner document from the distribution index.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "banner/advertisement_config.h"
#include "common/build_constants.h"
#include "common/error.h"
#include "platform/http_client.h"

namespace varevo {

// Longest document read; a longer one is cut there and then fails validation.
inline constexpr size_t kMaxAdvertisementBytes = 131072;
inline constexpr std::chrono::milliseconds kAdvertisementTimeout = std::chrono::seconds(3);

// distributionOrigin + "/download/ad.json"
std::string advertisementEndpoint(std::string_view distributionOrigin = kDistributionOrigin);

struct fetchedAdvertisement {
  std::string bytes;  // the document as read
  advertisementConfig config;
};

// One GET of the document, then its validation.
Result<fetchedAdvertisement> fetchAdvertisementConfig(platform::httpClient& client, const std::string& url,
                                                      std::chrono::milliseconds timeout = kAdvertisementTimeout);

}  // namespace varevo
