#include "app/account_tasks.h"

#include "common/format.h"
#include "relay/account_client.h"
#include "relay/model_discovery.h"

namespace varevo {

void runAccountLogin(const std::string& username, const std::string& password, std::string_view relayOrigin,
                     const updatePoster& post, std::shared_ptr<platform::httpClient> client) {
  accountClient account(std::move(client), kAccountTimeout, relayOrigin);
  auto user = account.login(username, password);
  if (!user) {
    post({.Error = user.error(), .AccountDone = true});
    return;
  }
  post({.Status = "登录成功，正在读取订阅、分组和 Key…"});
  accountEntitlements entitlements;
  if (auto error = account.entitlements(user->Username, user->Email, entitlements)) {
    post({.Error = *error, .AccountDone = true});
    return;
  }
  post({.Status = "账号资料已加载。", .AccountDone = true, .Account = std::move(entitlements)});
}

void runProviderModelFetch(const std::string& provider, const std::string& key, std::string_view relayOrigin,
                           const updatePoster& post, std::shared_ptr<platform::httpClient> client) {
  auto models = fetchModels(std::string(relayOrigin) + "/v1", key, std::move(client));
  if (!models) {
    post({.Error = models.error()});
    return;
  }
  std::string status = formatText("%s 已获取 %zu 个模型。", provider.c_str(), models->size());
  post({.Status = std::move(status), .Models = std::move(*models), .Provider = provider});
}

void runModelFetch(const std::string& baseURL, const std::string& key, const updatePoster& post,
                   std::shared_ptr<platform::httpClient> client) {
  auto models = fetchModels(baseURL, key, std::move(client));
  if (!models) {
    post({.Error = models.error(), .Done = true});
    return;
  }
  std::string status = formatText("成功获取 %zu 个模型。", models->size());
  post({.Status = std::move(status), .Models = std::move(*models), .Done = true});
}

}  // namespace varevo
