#include "relay/account_records.h"

#include <initializer_list>
#include <limits>

#include "common/format.h"

namespace varevo {

namespace {

Error typeError(const Json& value, std::string_view target) {
  return Error(formatText("json: cannot unmarshal %s into %.*s", value.type_name(), static_cast<int>(target.size()),
                          target.data()));
}

MaybeError firstError(std::initializer_list<MaybeError> results) {
  for (const auto& result : results) {
    if (result) return result;
  }
  return std::nullopt;
}

// The member's value, or null when the object lacks it or it is JSON null.
const Json* member(const Json& object, std::string_view key) {
  const Json* value = findMember(object, key);
  return value && !value->is_null() ? value : nullptr;
}

MaybeError readText(const Json& object, std::string_view key, std::string& out) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) return typeError(*value, key);
  out = value->get<std::string>();
  return std::nullopt;
}

MaybeError readText(const Json& object, std::string_view key, std::optional<std::string>& out) {
  std::string text;
  if (auto error = readText(object, key, text)) return error;
  if (member(object, key)) out = std::move(text);
  return std::nullopt;
}

MaybeError readBool(const Json& object, std::string_view key, bool& out) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) return typeError(*value, key);
  out = value->get<bool>();
  return std::nullopt;
}

MaybeError readInteger(const Json& object, std::string_view key, std::optional<int64_t>& out) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
    return typeError(*value, key);
  }
  if (!value->is_number_integer()) return typeError(*value, key);
  out = value->get<int64_t>();
  return std::nullopt;
}

MaybeError readInteger(const Json& object, std::string_view key, int64_t& out) {
  std::optional<int64_t> number;
  if (auto error = readInteger(object, key, number)) return error;
  if (number) out = *number;
  return std::nullopt;
}

MaybeError readNumber(const Json& object, std::string_view key, std::optional<double>& out) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) return typeError(*value, key);
  out = value->get<double>();
  return std::nullopt;
}

MaybeError expectObject(const Json& value, std::string_view record) {
  return value.is_object() ? MaybeError() : typeError(value, record);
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
  return firstError({readText(value, "username", out.Username), readText(value, "email", out.Email)});
}

MaybeError decode(const Json& value, accountGroup& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountGroup")) return error;
  return firstError({readInteger(value, "id", out.ID), readText(value, "name", out.Name),
                     readText(value, "platform", out.Platform)});
}

// A member holding a record or null.
template <class Record>
MaybeError readRecord(const Json& object, std::string_view key, std::optional<Record>& out) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  Record record;
  if (auto error = decode(*value, record)) return error;
  out = std::move(record);
  return std::nullopt;
}

MaybeError decode(const Json& value, accountSubscription& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountSubscription")) return error;
  return firstError({readInteger(value, "group_id", out.GroupID), readText(value, "status", out.Status),
                     readText(value, "expires_at", out.ExpiresAt), readRecord(value, "group", out.Group)});
}

MaybeError decode(const Json& value, accountKey& out) {
  if (value.is_null()) return std::nullopt;
  if (auto error = expectObject(value, "accountKey")) return error;
  return firstError({readText(value, "key", out.Key), readText(value, "status", out.Status),
                     readInteger(value, "group_id", out.GroupID), readRecord(value, "group", out.Group)});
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
  const Json* progress = member(value, "progress");
  return firstError({readRecord(value, "subscription", out.Subscription),
                     progress ? decode(*progress, out.Progress) : MaybeError()});
}

template <class Record>
Result<std::vector<Record>> decodeList(const Json& value) {
  std::vector<Record> records;
  if (value.is_null()) return records;
  if (!value.is_array()) return std::unexpected(typeError(value, "list"));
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
  const Json* user = member(data, "user");
  auto error = firstError({readText(data, "access_token", login.AccessToken),
                           readBool(data, "requires_2fa", login.Requires2FA),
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
  const Json* items = member(data, "items");
  return items ? decodeList<accountKey>(*items) : std::vector<accountKey>();
}

Result<std::vector<progressItem>> decodeProgressItems(const Json& data) { return decodeList<progressItem>(data); }

Result<usageWindow> decodeUsageWindow(const Json& value) {
  usageWindow window;
  if (value.is_null()) return window;
  if (auto error = expectObject(value, "usageWindow")) return std::unexpected(*error);
  std::optional<double> used, limit, usedUSD, limitUSD, percentage;
  auto error = firstError({readNumber(value, "used", used), readNumber(value, "limit", limit),
                           readNumber(value, "used_usd", usedUSD), readNumber(value, "limit_usd", limitUSD),
                           readNumber(value, "percentage", percentage)});
  if (error) return std::unexpected(*error);
  window.Percentage = percentage.value_or(0);
  if (usedUSD || used) window.Used = usedUSD ? *usedUSD : *used;
  window.Limit = limitUSD ? limitUSD : limit;
  return window;
}

}  // namespace varevo
