// What the window shows of a relay account: the key per provider, the account line and the
// three usage lines.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "relay/account_records.h"

namespace varevo {

// "ChatGPT", "Gemini" or "Grok" for a group's platform; empty for a platform not offered.
std::string normalizeProvider(std::string_view platform);

// The first active key of each provider, in list order. Keys outside `activeGroups` are skipped
// unless the account has no active subscription at all.
std::map<std::string, std::string> providerKeysForEntitlements(const std::vector<accountKey>& keys,
                                                               const std::set<int64_t>& activeGroups,
                                                               const std::map<int64_t, accountGroup>& groups);

// "e-mail  ·  plan、plan", or the name alone when no subscription names a plan.
std::string membershipText(std::string_view username, std::string_view email,
                           const std::vector<accountSubscription>& subscriptions);

// The daily, weekly and monthly lines, each merging that period over every item.
std::array<std::string, 3> usageLines(const std::vector<progressItem>& items);

// "每日用量    $1.00 / $10.00    10%" and its forms without a limit or without data.
std::string formatUsage(std::string_view label, const std::optional<usageWindow>& window);

}  // namespace varevo
