// The records of the relay's account API (user, groups, subscriptions, keys, usage) and their
// decoding from the answers' "data". Absent or null members read as zero, empty or absent; a
// member of the wrong type is a decoding error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace varevo {

struct accountUser {
  std::string Username;  // "username"
  std::string Email;     // "email"
};

struct accountGroup {
  int64_t ID = 0;        // "id"
  std::string Name;      // "name": the plan name shown in the account line
  std::string Platform;  // "platform": see normalizeProvider
};

struct accountSubscription {
  int64_t GroupID = 0;                    // "group_id"
  std::string Status;                     // "status": "active" when usable (any case)
  std::optional<std::string> ExpiresAt;   // "expires_at"
  std::optional<accountGroup> Group;      // "group"
};

struct accountKey {
  std::string Key;                        // "key"
  std::string Status;                     // "status": "active" when usable (any case)
  std::optional<int64_t> GroupID;         // "group_id"
  std::optional<accountGroup> Group;      // "group"
};

// Usage of one period in US dollars.
struct usageWindow {
  double Used = 0;
  std::optional<double> Limit;
  double Percentage = 0;
};

struct subscriptionProgress {
  std::optional<usageWindow> Daily;    // "daily"
  std::optional<usageWindow> Weekly;   // "weekly"
  std::optional<usageWindow> Monthly;  // "monthly"
};

struct progressItem {
  std::optional<accountSubscription> Subscription;  // "subscription"
  subscriptionProgress Progress;                    // "progress"
};

// What the window receives after a sign-in.
struct accountEntitlements {
  accountUser User;
  std::vector<accountSubscription> Subscriptions;
  std::vector<accountKey> Keys;
  std::vector<progressItem> Progress;
  std::map<std::string, std::string> ProviderKeys;  // "ChatGPT", "Gemini", "Grok" → API key
};

// The "data" of a login answer.
struct loginData {
  std::string AccessToken;  // "access_token"
  bool Requires2FA = false;  // "requires_2fa"
  accountUser User;          // "user"
};

Result<loginData> decodeLoginData(const Json& data);
Result<std::vector<accountSubscription>> decodeSubscriptions(const Json& data);
// The "items" of a key list page.
Result<std::vector<accountKey>> decodeKeyList(const Json& data);
Result<std::vector<progressItem>> decodeProgressItems(const Json& data);

// A usage window: "percentage", and "used_usd" / "limit_usd" before the plain "used" / "limit".
Result<usageWindow> decodeUsageWindow(const Json& value);

}  // namespace varevo
