// The banner's cache file ad.json: read and validated at start, replaced after each download.
#pragma once

#include <string_view>

#include "banner/advertisement_config.h"
#include "common/error.h"

namespace varevo {

Result<advertisementConfig> loadAdvertisementCache(std::string_view path);

// Writes an owner-only temporary file "ad-<random>.json" beside `path` and renames it over the
// cache, so a reader finds either the old file or the new one; no temporary file is left behind.
MaybeError saveAdvertisementCache(std::string_view path, const advertisementConfig& config);

}  // namespace varevo
