// The routing policy manager: holds the policy routing uses, seeded from the built-in default and
// the disk cache, and refreshed from the distribution index until the proxy stops.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/build_constants.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/stop_signal.h"
#include "platform/http_client.h"
#include "routing/routing_policy.h"

namespace varevo {

// Largest published policy document read; a longer one is cut and fails to parse.
inline constexpr size_t kMaxRoutingPolicyBytes = 262144;
inline constexpr std::chrono::milliseconds kRoutingPolicyFetchTimeout{4000};

// distributionOrigin + "/download/routing-policy.json"
std::string routingPolicyEndpoint(std::string_view distributionOrigin = kDistributionOrigin);

// "routing-policy.json" in platform::applicationDataDirectory().
std::string routingPolicyCachePath();

struct fetchedRoutingPolicy {
  std::string bytes;  // the document as read
  routingPolicy policy;
};

// GETs the published document (at most kMaxRoutingPolicyBytes read) and parses it.
Result<fetchedRoutingPolicy> fetchRoutingPolicy(platform::httpClient& client, const std::string& url,
                                                std::chrono::milliseconds timeout = kRoutingPolicyFetchTimeout);

Result<routingPolicy> loadRoutingPolicyCache(std::string_view path);
// Validates the document, then replaces the cache file through an owner-only temporary file
// "routing-policy-*.json" in the same folder; writes it trimmed with one line feed appended.
MaybeError saveRoutingPolicyCache(std::string_view path, std::string_view bytes);

struct routingPolicyManagerOptions {
  std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient();
  // Wait before the first fetch.
  std::chrono::milliseconds firstFetchDelay{500};
  // Length of one of the policy's refresh_seconds; tests shorten it.
  std::chrono::milliseconds refreshSecond{1000};
};

class routingPolicyManager {
 public:
  // Starts from the cached policy at `cachePath` (empty: no cache), or the built-in default.
  routingPolicyManager(std::string endpoint, std::string cachePath, Logger logger,
                       routingPolicyManagerOptions options = {});
  // Ends the refresh task if it still runs and waits for it.
  ~routingPolicyManager();
  routingPolicyManager(const routingPolicyManager&) = delete;
  routingPolicyManager& operator=(const routingPolicyManager&) = delete;

  // A copy of the current policy.
  routingPolicy snapshot() const;

  // Fetches, installs and caches the published policy; the current one stays on failure.
  MaybeError refresh();

  // Starts the refresh task, which ends when `stop` is raised; returns at once. Called once.
  void start(const stopSignal& stop);

 private:
  void run(std::stop_token stop);

  mutable std::shared_mutex mutex_;
  routingPolicy policy_;  // guarded by mutex_
  std::string endpoint_;
  std::string cachePath_;
  Logger logger_;
  routingPolicyManagerOptions options_;
  std::jthread task_;
  // Forwards the proxy's stop signal to the task; destroyed before the task is joined.
  std::optional<std::stop_callback<std::function<void()>>> stopLink_;
};

std::shared_ptr<routingPolicyManager> newRoutingPolicyManager(std::string endpoint, std::string cachePath,
                                                              Logger logger,
                                                              routingPolicyManagerOptions options = {});

}  // namespace varevo
