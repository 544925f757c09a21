#include "relay/account_records.h"

#include <initializer_list>

#include "common/format.h"
#include "common/json_fields.h"

namespace varevo {

namespace {

MaybeError firstError(std::initializer_list<MaybeError> results) {
  for (const auto& result : results) {
    if (result) return result;
  }
  return std::nullopt;
}

MaybeError expectObject(const Json& value, std::string_view record) {
  return value.is_object() ? MaybeError() : recordTypeError(value, record);
}

MaybeError decode(const Json& value, accountUser& out);
MaybeError decode(const Json& value, accountGroup& out);
MaybeError decode(const Json& value, accountSubscription& out);
MaybeError decode(const Json& value, accountKey& out);
MaybeError decode(const Json& value, usageWindow& out);
MaybeError decode(const Json& value, subscriptionProgress& out);
MaybeError decode(const Json& value, progressItem& out);

MaybeError decode(const Json& value, accountUser& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountUser")) return error;
  return firstError({decodeMember(value, "username", out.Username), decodeMember(value, "email", out.Email)});
}

MaybeError decode(const Json& value, accountGroup& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountGroup")) return error;
  return firstError({decodeMember(value, "id", out.ID), decodeMember(value, "name", out.Name),
                     decodeMember(value, "platform", out.Platform)});
}

// A member holding a record or null.
template <class Record>
MaybeError readRecord(const Json& object, std::string_view key, std::optional<Record>& out) {
  const Json* value = presentMember(object, key);
  if (!value) return std::nullopt;
  Record record;
  if (auto error = decode(*value, record)) return error;
  out = std::move(record);
  return std::nullopt;
}

MaybeError decode(const Json& value, accountSubscription& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountSubscription")) return error;
  return firstError({decodeMember(value, "group_id", out.GroupID), decodeMember(value, "status", out.Status),
                     decodeMember(value, "expires_at", out.ExpiresAt), readRecord(value, "group", out.Group)});
}

MaybeError decode(const Json& value, accountKey& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountKey")) return error;
  return firstError({decodeMember(value, "key", out.Key), decodeMember(value, "status", out.Status),
                     decodeMember(value, "group_id", out.GroupID), readRecord(value, "group", out.Group)});
}

MaybeError decode(const Json& value, usageWindow& out) {
  auto window = decodeUsageWindow(value);
  if (!window) return window.error();
  out = *window;
  return std::nullopt;
}

MaybeError decode(const Json& value, subscriptionProgress& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "subscriptionProgress")) return error;
  return firstError({readRecord(value, "daily", out.Daily), readRecord(value, "weekly", out.Weekly),
                     readRecord(value, "monthly", out.Monthly)});
}

MaybeError decode(const Json& value, progressItem& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "progressItem")) return error;
  const Json* progress = presentMember(value, "progress");
  return firstError({readRecord(value, "subscription", out.Subscription),
                     progress ? decode(*progress, out.Progress) : MaybeError()});
}

template <class Record>
Result<std::vector<Record>> decodeList(const Json& value) {
  std::vector<Record> records;
  if (value.is_null()) return records;
  if (!value.is_array()) return std::unexpected(recordTypeError(value, "list"));
  for (const auto& element : value) {
    Record record;
    if (auto error = decode(element, record)) return std::unexpected(*error);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

Result<loginData> decodeLoginData(const Json& data) {
  loginData login;
  if (data.is_null()) return login;
  if (auto error = expectObject(data, "loginData")) return std::unexpected(*error);
  const Json* user = presentMember(data, "user");
  auto error = firstError({decodeMember(data, "access_token", login.AccessToken),
                           decodeMember(data, "requires_2fa", login.Requires2FA),
                           user ? decode(*user, login.User) : MaybeError()});
  if (error) return std::unexpected(*error);
  return login;
}

Result<std::vector<accountSubscription>> decodeSubscriptions(const Json& data) {
  return decodeList<accountSubscription>(data);
}

Result<std::vector<accountKey>> decodeKeyList(const Json& data) {
  if (data.is_null()) return std::vector<accountKey>();
  if (auto error = expectObject(data, "keyList")) return std::unexpected(*error);
  const Json* items = presentMember(data, "items");
  return items ? decodeList<accountKey>(*items) : std::vector<accountKey>();
}

Result<std::vector<progressItem>> decodeProgressItems(const Json& data) { return decodeList<progressItem>(data); }

Result<usageWindow> decodeUsageWindow(const Json& value) {
  usageWindow window;
  if (value.is_null()) return window;
  if (auto error = expectObject(value, "usageWindow")) return std::unexpected(*error);
  std::optional<double> used, limit, usedUSD, limitUSD, percentage;
  auto error = firstError({decodeMember(value, "used", used), decodeMember(value, "limit", limit),
                           decodeMember(value, "used_usd", usedUSD), decodeMember(value, "limit_usd", limitUSD),
                           decodeMember(value, "percentage", percentage)});
  if (error) return std::unexpected(*error);
  window.Percentage = percentage.value_or(0);
  if (usedUSD || used) window.Used = usedUSD ? *usedUSD : *used;
  window.Limit = limitUSD ? limitUSD : limit;
  return window;
}

}  // namespace varevo
