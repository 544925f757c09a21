#include "relay/model_discovery.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "common/url.h"
#include "common/url_encoding.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr std::string_view kModelsSuffix = "/models";

// The URL in standard form with `path` (decoded) in place of its own.
std::string serializeWithPath(const parsedUrl& url, std::string_view path) {
  std::string out = url.scheme + "://";
  if (!url.userinfo.empty()) out += url.userinfo + "@";
  out += url.host();
  if (!path.empty() && !path.starts_with('/')) out += '/';
  out += escapeUrlPath(path);
  if (!url.query.empty()) out += "?" + url.query;
  if (!url.fragment.empty()) out += "#" + url.fragment;
  return out;
}

// The entries array of a models answer, or null when it has none.
const Json* modelEntries(const Json& top) {
  if (top.is_array()) return &top;
  if (!top.is_object()) return nullptr;
  for (const char* key : {"data", "models", "items"}) {
    auto it = top.find(key);
    if (it != top.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

std::string_view entryName(const Json& entry) {
  if (entry.is_string()) return entry.get_ref<const std::string&>();
  if (!entry.is_object()) return {};
  for (const char* key : {"id", "slug", "name", "model"}) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) continue;
    const auto& name = it->get_ref<const std::string&>();
    if (!trimSpace(name).empty()) return name;
  }
  return {};
}

bool contains(const std::vector<std::string>& models, std::string_view name) {
  return std::ranges::find(models, name) != models.end();
}

}  // namespace

Result<std::string> normalizeBaseURL(std::string_view raw) {
  std::string text(trimRight(trimSpace(raw), '/'));
  auto url = parseUrl(text);
  if (!url || url->hostname.empty()) return fail("API 地址格式不正确");
  if (url->scheme != "https" && url->scheme != "http") return fail("API 地址必须以 https:// 或 http:// 开头");
  if (!endsWithIgnoreCaseAscii(url->path, kModelsSuffix)) return text;
  std::string_view path = url->path;
  path.remove_suffix(kModelsSuffix.size());
  return std::string(trimRight(serializeWithPath(*url, path), '/'));
}

Result<std::vector<std::string>> parseModelsJSON(std::string_view body) {
  auto top = parseFirstJsonValue(toValidUtf8(body));
  if (!top) return std::unexpected(wrapError("模型接口返回的不是有效 JSON：%w", top.error()));
  std::vector<std::string> models;
  const Json* entries = modelEntries(*top);
  if (!entries) return models;
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : *entries) {
    std::string name(trimSpace(entryName(entry)));
    if (name.empty() || !seen.insert(name).second) continue;
    models.push_back(std::move(name));
  }
  std::ranges::sort(models);
  return models;
}

std::string chooseDefaultModel(const std::vector<std::string>& models, std::string_view savedDefault) {
  if (contains(models, kSmartRouterModel)) return std::string(kSmartRouterModel);
  if (contains(models, savedDefault)) return std::string(savedDefault);
  static constexpr std::array<std::string_view, 4> kPreferred = {"gpt-5.6-nivo", "gpt-5.6", "gpt-5.5", "gpt-5.4"};
  for (auto preferred : kPreferred) {
    if (contains(models, preferred)) return std::string(preferred);
  }
  return models.empty() ? std::string() : models.front();
}

}  // namespace varevo
