#include "relay/account_client.h"

#include <set>

#include "common/format.h"
#include "common/redaction.h"
#include "common/text.h"
#include "relay/account_texts.h"

namespace varevo {

namespace {

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

struct envelope {
  int64_t code = 0;
  std::string message;
  Json data;  // null when absent
};

// The {"code", "message", "data"} record around every answer.
Result<envelope> decodeEnvelope(std::string_view body) {
  auto parsed = parseJson(toValidUtf8(body));
  if (!parsed) return std::unexpected(parsed.error());
  envelope out;
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) return fail("json: not an object");
  if (const Json* code = findMember(*parsed, "code"); code && !code->is_null()) {
    if (!code->is_number_integer()) return fail("json: code is not an integer");
    out.code = code->get<int64_t>();
  }
  if (const Json* message = findMember(*parsed, "message"); message && !message->is_null()) {
    if (!message->is_string()) return fail("json: message is not text");
    out.message = message->get<std::string>();
  }
  if (const Json* data = findMember(*parsed, "data")) out.data = *data;
  return out;
}

// Decodes with `decoder` and stores the record in `out`.
template <class Record>
accountClient::dataDecoder into(Record& out, Result<Record> (*decoder)(const Json&)) {
  return [&out, decoder](const Json& data) -> MaybeError {
    auto record = decoder(data);
    if (!record) return record.error();
    out = std::move(*record);
    return std::nullopt;
  };
}

}  // namespace

accountClient::accountClient(std::shared_ptr<platform::httpClient> client, std::chrono::milliseconds timeout,
                             std::string_view relayOrigin)
    : client_(std::move(client)), timeout_(timeout), apiBase_(std::string(relayOrigin) + "/api/v1") {}

accountClient::~accountClient() { wipe(accessToken_); }

MaybeError accountClient::request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                  const dataDecoder& decodeData) {
  platform::httpRequest call;
  call.method = method;
  call.url = apiBase_ + std::string(path);
  if (body) call.body = encodeJsonHtmlSafe(*body);
  call.headers.set("Accept", "application/json");
  call.headers.set("Content-Type", "application/json");
  call.headers.set("User-Agent", kUserAgent);
  if (!accessToken_.empty()) call.headers.set("Authorization", "Bearer " + accessToken_);
  call.timeout = timeout_;

  auto response = client_->send(std::move(call));
  if (!response) return wrapError("连接Halcyra账号服务失败：%w", response.error());
  auto text = platform::readUpTo(*response->body, kAccountBodyCap);
  response->body->close();
  if (!text) return text.error();

  auto answer = decodeEnvelope(*text);
  if (!answer) return Error(formatText("Halcyra账号服务返回了无效数据（HTTP %d）", response->status));
  if (response->status < 200 || response->status > 299 || answer->code != 0) {
    std::string message = redactSecrets(trimSpace(answer->message), accessToken_);
    return Error(message.empty() ? formatText("HTTP %d", response->status) : message);
  }
  if (!decodeData || answer->data.is_null()) return std::nullopt;
  if (auto error = decodeData(answer->data)) return wrapError("无法解析Halcyra账号数据：%w", *error);
  return std::nullopt;
}

Result<accountUser> accountClient::login(std::string_view username, std::string_view password) {
  Json body = {{"email", std::string(trimSpace(username))}, {"password", std::string(password)}};
  loginData answer;
  auto error = request("POST", "/auth/login", body, into(answer, decodeLoginData));
  if (error) return std::unexpected(*error);
  if (answer.Requires2FA) return fail("此账号启用了两步验证，请暂时使用外部 API 模式");
  if (answer.AccessToken.empty()) return fail("登录成功，但服务器没有返回登录令牌");
  accessToken_ = std::move(answer.AccessToken);
  return answer.User;
}

MaybeError accountClient::entitlements(std::string_view username, std::string_view email, accountEntitlements& out) {
  out = accountEntitlements{};
  out.User = {std::string(username), std::string(email)};
  if (auto error = request("GET", "/subscriptions/active", std::nullopt, into(out.Subscriptions, decodeSubscriptions))) {
    return error;
  }
  if (auto error = request("GET", "/keys?page=1&page_size=100", std::nullopt, into(out.Keys, decodeKeyList))) {
    return error;
  }
  // Usage is optional: without it the usage lines say that there is no data.
  request("GET", "/subscriptions/progress", std::nullopt, into(out.Progress, decodeProgressItems));

  std::set<int64_t> activeGroups;
  std::map<int64_t, accountGroup> groups;
  for (const auto& subscription : out.Subscriptions) {
    if (!equalsIgnoreCaseAscii(subscription.Status, "active")) continue;
    activeGroups.insert(subscription.GroupID);
    if (subscription.Group) groups.emplace(subscription.GroupID, *subscription.Group);
  }
  out.ProviderKeys = providerKeysForEntitlements(out.Keys, activeGroups, groups);
  if (out.ProviderKeys.empty()) return Error("账号已登录，但有效订阅分组下没有可用 Key");
  return std::nullopt;
}

}  // namespace varevo
