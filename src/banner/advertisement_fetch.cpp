#include "banner/advertisement_fetch.h"

#include "common/format.h"
#include "platform/http_fetch.h"

namespace varevo {

std::string advertisementEndpoint(std::string_view distributionOrigin) {
  return std::string(distributionOrigin) + "/download/ad.json";
}

Result<fetchedAdvertisement> fetchAdvertisementConfig(platform::httpClient& client, const std::string& url,
                                                      std::chrono::milliseconds timeout) {
  platform::httpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  request.timeout = timeout;
  auto bytes = platform::fetchCapped(
      client, std::move(request), kMaxAdvertisementBytes,
      {.sendFailure = "读取远程广告配置失败：%w",
       .readFailure = "读取远程广告配置失败：%w",
       .statusFailure = [](int status, const std::string&) { return Error(formatText("远程广告配置返回 HTTP %d", status)); }});
  if (!bytes) return std::unexpected(bytes.error());
  auto config = parseAdvertisementConfig(*bytes);
  if (!config) return std::unexpected(config.error());
  return fetchedAdvertisement{std::move(*bytes), std::move(*config)};
}

}  // namespace varevo
