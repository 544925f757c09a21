#include "common/build_constants.h"
#include "common/format.h"
#include "common/redaction.h"
#include "common/text.h"
#include "platform/http_fetch.h"
#include "relay/model_discovery.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr size_t kErrorBodyBytes = 240;

// The start of an error page for the status line: trimmed, at most 240 bytes and then "…".
std::string errorExcerpt(std::string_view body) {
  body = trimSpace(body);
  if (body.size() <= kErrorBodyBytes) return std::string(body);
  return std::string(body.substr(0, kErrorBodyBytes)) + "…";
}

}  // namespace

Result<std::vector<std::string>> fetchModels(std::string_view baseURL, std::string_view apiKey,
                                             std::shared_ptr<platform::httpClient> client,
                                             std::chrono::milliseconds timeout) {
  auto base = normalizeBaseURL(baseURL);
  if (!base) return std::unexpected(base.error());
  std::string_view key = trimSpace(apiKey);
  if (key.empty()) return fail("请输入 API Key");

  platform::httpRequest request;
  request.url = *base + "/models";
  request.headers.set("Authorization", "Bearer " + std::string(key));
  request.headers.set("Accept", "application/json");
  request.headers.set("User-Agent", kUserAgent);
  request.timeout = timeout;
  // The key goes nowhere but the upstream: a redirect elsewhere ends the call.
  request.redirects = platform::sameOriginRedirectRule(request.url);
  auto body = platform::fetchCapped(*client, std::move(request), kModelsBodyCap,
                                    {.sendFailure = "连接模型接口失败：%w",
                                     .readFailure = "读取模型接口失败：%w",
                                     .statusFailure =
                                         [key](int status, const std::string& answer) {
                                           return Error(formatText("模型接口返回 HTTP %d：", status) +
                                                        errorExcerpt(redactSecrets(answer, key)));
                                         },
                                     .readFirst = true});
  if (!body) return std::unexpected(body.error());
  auto models = parseModelsJSON(*body);
  if (!models) return std::unexpected(models.error());
  if (models->empty()) return fail("接口连接成功，但没有返回可用模型");
  return withSmartRouterModel(*models);
}

}  // namespace varevo
