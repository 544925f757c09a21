#include "banner/advertisement_fetch.h"

#include "common/format.h"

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
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(wrapError("读取远程广告配置失败：%w", response.error()));
  if (response->status < 200 || response->status > 299) {
    response->body->close();
    return fail(formatText("远程广告配置返回 HTTP %d", response->status));
  }
  auto bytes = platform::readUpTo(*response->body, kMaxAdvertisementBytes);
  response->body->close();
  if (!bytes) return std::unexpected(wrapError("读取远程广告配置失败：%w", bytes.error()));
  auto config = parseAdvertisementConfig(*bytes);
  if (!config) return std::unexpected(config.error());
  return fetchedAdvertisement{std::move(*bytes), std::move(*config)};
}

}  // namespace varevo
