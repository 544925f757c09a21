// The update manifest at distributionOrigin + "/download/latest.json": reading, checking and
// fetching it with retries.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/build_constants.h"
#include "common/error.h"
#include "platform/http_client.h"

namespace varevo {

struct varevoUpdateManifest {
  std::string Version;      // "version", without white space around it and one leading "v"
  std::string DownloadURL;  // "download_url"
  std::string SHA256;       // "sha256", lower case, 64 hexadecimal digits
  std::string Notes;        // "notes", optional
};

inline constexpr size_t kMaxManifestBytes = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kManifestTimeout = std::chrono::seconds(45);
// Attempts of the manifest and of the download; attempt n > 1 waits n − 1 retry units first.
inline constexpr int kUpdateAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryUnit = std::chrono::seconds(1);

std::string updateManifestEndpoint(std::string_view distributionOrigin = kDistributionOrigin);

// Checks in this order: the JSON shape, the required fields, the version's characters (it
// becomes part of file names), the SHA-256's length, then its digits.
Result<varevoUpdateManifest> parseVarevoUpdateManifest(std::string_view bytes);

// One GET of the manifest.
Result<varevoUpdateManifest> fetchVarevoUpdateManifestOnce(platform::httpClient& client, const std::string& url);

// Up to three attempts; any failure counts, also an invalid manifest or an HTTP error status.
Result<varevoUpdateManifest> fetchVarevoUpdateManifest(platform::httpClient& client, const std::string& url,
                                                       std::chrono::milliseconds retryUnit = kRetryUnit);

// Waits before attempt `attempt` (1-based): nothing before the first, then attempt − 1 units.
void pauseBeforeAttempt(int attempt, std::chrono::milliseconds retryUnit);

}  // namespace varevo
