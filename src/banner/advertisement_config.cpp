#include "banner/advertisement_config.h"

#include <cctype>

#include "common/json_fields.h"
#include "common/text.h"
#include "common/url.h"

namespace varevo {

namespace {

constexpr size_t kMaxTitleChars = 32;
constexpr size_t kMaxDescriptionChars = 80;
constexpr size_t kMaxButtonTextChars = 12;

MaybeError decodeRecord(const Json& document, advertisementConfig& out) {
  if (!document.is_object()) {
    return recordTypeError(document, "advertisementConfig");
  }
  if (auto error = rejectUndeclaredMembers(document, {"enabled", "title", "description", "button_text", "url",
                                                      "image_url", "background_color"})) {
    return error;
  }
  if (auto error = decodeMember(document, "enabled", out.Enabled)) return error;
  if (auto error = decodeMember(document, "title", out.Title)) return error;
  if (auto error = decodeMember(document, "description", out.Description)) return error;
  if (auto error = decodeMember(document, "button_text", out.ButtonText)) return error;
  if (auto error = decodeMember(document, "url", out.URL)) return error;
  if (auto error = decodeMember(document, "image_url", out.ImageURL)) return error;
  return decodeMember(document, "background_color", out.BackgroundColor);
}

void trimInPlace(std::string& text) { text = std::string(trimSpace(text)); }

// An https address with a host and without user information; "https://@host" counts as having
// user information, though an empty one.
bool isHttpsAddress(std::string_view text) {
  auto url = parseUrl(text);
  if (!url || url->scheme != "https" || url->hostname.empty() || !url->userinfo.empty()) return false;
  size_t authority = text.find("://");
  if (authority == std::string_view::npos) return false;
  std::string_view rest = text.substr(authority + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') == std::string_view::npos;
}

bool isHexColour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

MaybeError validateRecord(advertisementConfig& config) {
  for (std::string* field : {&config.Title, &config.Description, &config.ButtonText, &config.URL, &config.ImageURL,
                             &config.BackgroundColor}) {
    trimInPlace(*field);
  }
  if (!config.Enabled) return std::nullopt;
  if (config.Title.empty() || config.Description.empty() || config.ButtonText.empty()) {
    return Error("启用广告时，title、description 和 button_text 不能为空");
  }
  if (codePointCount(config.Title) > kMaxTitleChars || codePointCount(config.Description) > kMaxDescriptionChars ||
      codePointCount(config.ButtonText) > kMaxButtonTextChars) {
    return Error("广告文字过长");
  }
  if (!isHttpsAddress(config.URL)) return Error("广告 url 必须是有效的 HTTPS 地址");
  if (!config.ImageURL.empty() && !isHttpsAddress(config.ImageURL)) {
    return Error("广告 image_url 必须是有效的 HTTPS 地址");
  }
  if (!config.BackgroundColor.empty() && !isHexColour(config.BackgroundColor)) {
    return Error("广告 background_color 必须是 #RRGGBB 格式");
  }
  return std::nullopt;
}

}  // namespace

std::string advertisementConfig::labelText() const { return "  " + Title + "  ·  " + Description; }

advertisementConfig defaultAdvertisementConfig(std::string_view relayOrigin) {
  advertisementConfig config;
  config.Enabled = true;
  config.Title = "Halcyra API 服务";
  config.Description = "多模型统一接入，套餐与使用说明";
  config.ButtonText = std::string(kAdvertisementButtonCaption);
  config.URL = std::string(relayOrigin);
  return config;
}

MaybeError ensureJSONEOF(std::string_view rest) {
  if (isOnlyJsonSpace(rest)) return std::nullopt;
  auto further = parseFirstJsonValue(rest);
  if (further) return Error("广告配置只能包含一个 JSON 对象");
  return wrapError("广告配置末尾存在无效内容：%w", further.error());
}

Result<advertisementConfig> parseAdvertisementConfig(std::string_view bytes) {
  auto [first, rest] = splitFirstJsonValue(bytes);
  auto document = parseJson(first);
  if (!document) return std::unexpected(wrapError("广告配置不是有效 JSON：%w", document.error()));
  advertisementConfig config;
  if (auto error = decodeRecord(*document, config)) return std::unexpected(wrapError("广告配置不是有效 JSON：%w", *error));
  if (auto error = ensureJSONEOF(rest)) return std::unexpected(*error);
  if (auto error = validateRecord(config)) return std::unexpected(*error);
  return config;
}

std::string encodeAdvertisementConfig(const advertisementConfig& config) {
  OrderedJson document;
  document["enabled"] = config.Enabled;
  document["title"] = config.Title;
  document["description"] = config.Description;
  document["button_text"] = config.ButtonText;
  document["url"] = config.URL;
  if (!config.ImageURL.empty()) document["image_url"] = config.ImageURL;
  if (!config.BackgroundColor.empty()) document["background_color"] = config.BackgroundColor;
  return encodeJsonIndented(document) + "\n";
}

}  // namespace varevo
