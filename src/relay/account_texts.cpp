#include "relay/account_texts.h"

#include "common/format.h"
#include "common/text.h"

namespace varevo {

namespace {

bool isActive(std::string_view status) { return equalsIgnoreCaseAscii(status, "active"); }

// The key's group: its own record, else the active subscription's record of its group id.
std::optional<accountGroup> groupOfKey(const accountKey& key, int64_t id,
                                       const std::map<int64_t, accountGroup>& groups) {
  if (key.Group) return key.Group;
  if (id == 0) return std::nullopt;
  auto found = groups.find(id);
  if (found == groups.end()) return std::nullopt;
  return found->second;
}

// Adds one more subscription's window of a period to the merged window.
void mergeUsage(std::optional<usageWindow>& merged, const std::optional<usageWindow>& next) {
  if (!next) return;
  if (!merged) {
    merged = next;
    return;
  }
  merged->Used += next->Used;
  if (next->Limit) merged->Limit = merged->Limit.value_or(0) + *next->Limit;
  if (merged->Limit && *merged->Limit > 0) merged->Percentage = merged->Used / *merged->Limit * 100;
}

}  // namespace

std::string normalizeProvider(std::string_view platform) {
  std::string name = toLowerAscii(trimSpace(platform));
  if (name == "openai") return "ChatGPT";
  if (name == "gemini" || name == "antigravity") return "Gemini";
  if (name == "grok") return "Grok";
  return "";
}

std::map<std::string, std::string> providerKeysForEntitlements(const std::vector<accountKey>& keys,
                                                               const std::set<int64_t>& activeGroups,
                                                               const std::map<int64_t, accountGroup>& groups) {
  std::map<std::string, std::string> chosen;
  for (const auto& key : keys) {
    std::string_view secret = trimSpace(key.Key);
    if (!isActive(key.Status) || secret.empty()) continue;
    int64_t id = key.GroupID.value_or(0);
    auto group = groupOfKey(key, id, groups);
    if (!group) continue;
    if (id == 0) id = group->ID;
    if (!activeGroups.empty() && !activeGroups.contains(id)) continue;
    std::string provider = normalizeProvider(group->Platform);
    if (!provider.empty()) chosen.try_emplace(provider, secret);
  }
  return chosen;
}

std::string membershipText(std::string_view username, std::string_view email,
                           const std::vector<accountSubscription>& subscriptions) {
  std::string name(trimSpace(email));
  if (name.empty()) name = trimSpace(username);
  std::vector<std::string> plans;
  for (const auto& subscription : subscriptions) {
    if (subscription.Group && !subscription.Group->Name.empty()) plans.push_back(subscription.Group->Name);
  }
  if (plans.empty()) return name;
  return name + "  ·  " + joinStrings(plans, "、");
}

std::array<std::string, 3> usageLines(const std::vector<progressItem>& items) {
  std::optional<usageWindow> daily, weekly, monthly;
  for (const auto& item : items) {
    mergeUsage(daily, item.Progress.Daily);
    mergeUsage(weekly, item.Progress.Weekly);
    mergeUsage(monthly, item.Progress.Monthly);
  }
  return {formatUsage("每日", daily), formatUsage("每周", weekly), formatUsage("每月", monthly)};
}

std::string formatUsage(std::string_view label, const std::optional<usageWindow>& window) {
  std::string prefix = std::string(label) + "用量    ";
  if (!window) return prefix + "暂无数据";
  if (!window->Limit || *window->Limit <= 0) return prefix + formatText("已用 $%.2f    未设置额度", window->Used);
  return prefix + formatText("$%.2f / $%.2f    %.0f%%", window->Used, *window->Limit, window->Percentage);
}

}  // namespace varevo
