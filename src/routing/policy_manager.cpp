#include "routing/policy_manager.h"

#include <mutex>

#include "common/format.h"
#include "common/text.h"
#include "platform/application_folder.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_fetch.h"

namespace varevo {

namespace {

constexpr int64_t kFallbackRefreshSeconds = 300;
constexpr int64_t kShortestRefreshSeconds = 60;

}  // namespace

std::string routingPolicyEndpoint(std::string_view distributionOrigin) {
  return std::string(distributionOrigin) + "/download/routing-policy.json";
}

std::string routingPolicyCachePath() {
  return platform::joinPath(platform::applicationDataDirectory(), "routing-policy.json");
}

Result<fetchedRoutingPolicy> fetchRoutingPolicy(platform::httpClient& client, const std::string& url,
                                                std::chrono::milliseconds timeout) {
  platform::httpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  request.timeout = timeout;
  auto bytes = platform::fetchCapped(
      client, std::move(request), kMaxRoutingPolicyBytes,
      {.sendFailure = "读取远程路由策略失败：%w",
       .readFailure = "读取远程路由策略失败：%w",
       .statusFailure = [](int status, const std::string&) { return Error(formatText("远程路由策略返回 HTTP %d", status)); }});
  if (!bytes) return std::unexpected(bytes.error());
  auto policy = parseRoutingPolicy(*bytes);
  if (!policy) return std::unexpected(policy.error());
  return fetchedRoutingPolicy{std::move(*bytes), std::move(*policy)};
}

Result<routingPolicy> loadRoutingPolicyCache(std::string_view path) {
  auto bytes = platform::readFile(path, kMaxRoutingPolicyBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return parseRoutingPolicy(*bytes);
}

MaybeError saveRoutingPolicyCache(std::string_view path, std::string_view bytes) {
  if (auto policy = parseRoutingPolicy(bytes); !policy) return policy.error();
  std::string folder = platform::parentPath(path);
  if (!folder.empty()) {
    if (auto error = platform::createDirectories(folder)) return error;
  }
  std::string text(trimSpace(bytes));
  text += '\n';
  // The rename replaces the old cache in one step, so a failure leaves the previous one intact.
  return platform::replaceFile(path, text, "routing-policy-*.json");
}

routingPolicyManager::routingPolicyManager(std::string endpoint, std::string cachePath, Logger logger,
                                           routingPolicyManagerOptions options)
    : policy_(defaultRoutingPolicy()),
      endpoint_(std::move(endpoint)),
      cachePath_(std::move(cachePath)),
      logger_(std::move(logger)),
      options_(std::move(options)) {
  if (cachePath_.empty()) return;
  auto cached = loadRoutingPolicyCache(cachePath_);
  if (!cached) return;
  policy_ = std::move(*cached);
  logEvent(logger_, "router.policy_cache", "version=" + logIdentifier(policy_.PolicyVersion));
}

routingPolicyManager::~routingPolicyManager() = default;

routingPolicy routingPolicyManager::snapshot() const {
  std::shared_lock lock(mutex_);
  return policy_;
}

MaybeError routingPolicyManager::refresh() {
  auto fetched = fetchRoutingPolicy(*options_.client, endpoint_);
  if (!fetched) {
    logEvent(logger_, "router.policy_remote_failed", fetched.error().message);
    return fetched.error();
  }
  std::string newVersion = fetched->policy.PolicyVersion;
  std::string oldVersion;
  {
    std::unique_lock lock(mutex_);
    oldVersion = policy_.PolicyVersion;
    policy_ = std::move(fetched->policy);
  }
  if (!cachePath_.empty()) {
    if (auto error = saveRoutingPolicyCache(cachePath_, fetched->bytes)) {
      logEvent(logger_, "router.policy_cache_failed", error->message);
    }
  }
  if (oldVersion != newVersion) {
    logEvent(logger_, "router.policy_updated",
             "from=" + logIdentifier(oldVersion) + " to=" + logIdentifier(newVersion));
  }
  return std::nullopt;
}

void routingPolicyManager::start(const stopSignal& stop) {
  task_ = std::jthread([this](std::stop_token token) { run(std::move(token)); });
  stopLink_.emplace(stop.token(), [this] { task_.request_stop(); });
}

void routingPolicyManager::run(std::stop_token stop) {
  if (sleepUnlessStopped(stop, options_.firstFetchDelay)) return;
  for (;;) {
    refresh();
    int64_t seconds = snapshot().RefreshSeconds;
    if (seconds < kShortestRefreshSeconds) seconds = kFallbackRefreshSeconds;
    if (sleepUnlessStopped(stop, seconds * options_.refreshSecond)) return;
  }
}

std::shared_ptr<routingPolicyManager> newRoutingPolicyManager(std::string endpoint, std::string cachePath,
                                                              Logger logger, routingPolicyManagerOptions options) {
  return std::make_shared<routingPolicyManager>(std::move(endpoint), std::move(cachePath), std::move(logger),
                                                std::move(options));
}

}  // namespace varevo
