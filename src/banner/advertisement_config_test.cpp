#include "banner/advertisement_config.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace varevo {
namespace {

Json validDocument() {
  return {{"enabled", true},
          {"title", "Halcyra"},
          {"description", "多模型统一接入"},
          {"button_text", "咨询"},
          {"url", "https://relay.test/buy"}};
}

std::string with(std::string_view member, Json value) {
  Json document = validDocument();
  document[std::string(member)] = std::move(value);
  return document.dump();
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct validationCase {
  std::string name;
  std::string document;
  std::string error;  // empty: valid; otherwise the error text starts with it
};

class AdvertisementValidation : public ::testing::TestWithParam<validationCase> {};

TEST_P(AdvertisementValidation, AcceptsOrRefuses) {
  const auto& c = GetParam();
  auto parsed = parseAdvertisementConfig(c.document);
  if (c.error.empty()) {
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << parsed.error().message;
  }
}

const std::string kValid = validDocument().dump();

INSTANTIATE_TEST_SUITE_P(
    Documents, AdvertisementValidation,
    ::testing::Values(
        validationCase{"valid", kValid, ""},
        validationCase{"titleOf32WideCharacters", with("title", repeated("汉", 32)), ""},
        validationCase{"titleOf33WideCharacters", with("title", repeated("汉", 33)), "广告文字过长"},
        validationCase{"descriptionOf81", with("description", repeated("d", 81)), "广告文字过长"},
        validationCase{"buttonTextOf12", with("button_text", repeated("按", 12)), ""},
        validationCase{"buttonTextOf13", with("button_text", repeated("按", 13)), "广告文字过长"},
        validationCase{"disabledAndEmpty", R"({"enabled": false, "title": "", "description": "", "url": ""})", ""},
        validationCase{"disabledWithBadUrl", R"({"enabled": false, "url": "http://plain.test"})", ""},
        validationCase{"blankTitle", with("title", "  \n "), "启用广告时，title、description 和 button_text 不能为空"},
        validationCase{"secondObject", kValid + "\n" + kValid, "广告配置只能包含一个 JSON 对象"},
        validationCase{"secondNumber", kValid + " 7", "广告配置只能包含一个 JSON 对象"},
        validationCase{"trailingCharacters", kValid + " x", "广告配置末尾存在无效内容："},
        validationCase{"trailingOpenObject", kValid + " {", "广告配置末尾存在无效内容："},
        validationCase{"trailingSpace", kValid + " \r\n\t ", ""},
        validationCase{"extraMember", with("extra", 1), "广告配置不是有效 JSON：json: unknown field"},
        validationCase{"extraMemberWhileDisabled", R"({"enabled": false, "colour": "#000000"})",
                       "广告配置不是有效 JSON：json: unknown field"},
        validationCase{"memberNamesInOtherCase",
                       R"({"Enabled": true, "TITLE": "t", "Description": "d", "Button_Text": "b",
                           "URL": "https://relay.test"})",
                       ""},
        validationCase{"wrongType", with("enabled", "yes"), "广告配置不是有效 JSON："},
        validationCase{"notAnObject", "[1, 2]", "广告配置不是有效 JSON："},
        validationCase{"cutShort", kValid.substr(0, 20), "广告配置不是有效 JSON："},
        validationCase{"plainHttpUrl", with("url", "http://relay.test"), "广告 url 必须是有效的 HTTPS 地址"},
        validationCase{"urlWithUser", with("url", "https://user@relay.test/"), "广告 url 必须是有效的 HTTPS 地址"},
        validationCase{"urlWithEmptyUser", with("url", "https://@relay.test/"), "广告 url 必须是有效的 HTTPS 地址"},
        validationCase{"urlWithoutHost", with("url", "https:///path"), "广告 url 必须是有效的 HTTPS 地址"},
        validationCase{"urlSchemeInCapitals", with("url", "HTTPS://Relay.test/a?b=c"), ""},
        validationCase{"plainHttpImage", with("image_url", "http://relay.test/a.png"),
                       "广告 image_url 必须是有效的 HTTPS 地址"},
        validationCase{"colourInMixedCase", with("background_color", "#a1B2cF"), ""},
        validationCase{"colourOfFiveDigits", with("background_color", "#12345"), "广告 background_color 必须是 #RRGGBB 格式"},
        validationCase{"colourWithoutNumberSign", with("background_color", "1234567"),
                       "广告 background_color 必须是 #RRGGBB 格式"},
        validationCase{"colourWithNonHexDigit", with("background_color", "#12345g"),
                       "广告 background_color 必须是 #RRGGBB 格式"}),
    [](const ::testing::TestParamInfo<validationCase>& param) { return param.param.name; });

TEST(AdvertisementConfig, TrimsTheTextsAndKeepsTheRest) {
  auto parsed = parseAdvertisementConfig(
      R"({"enabled": true, "title": "  标题 ", "description": "\n说明\t", "button_text": " 买 ",
          "url": " https://relay.test/x ", "image_url": "https://cdn.test/a.png", "background_color": " #AABBCC"})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->Title, "标题");
  EXPECT_EQ(parsed->Description, "说明");
  EXPECT_EQ(parsed->ButtonText, "买");
  EXPECT_EQ(parsed->URL, "https://relay.test/x");
  EXPECT_EQ(parsed->ImageURL, "https://cdn.test/a.png");
  EXPECT_EQ(parsed->BackgroundColor, "#AABBCC");
  EXPECT_EQ(parsed->labelText(), "  标题  ·  说明");
}

TEST(AdvertisementConfig, EncodingReadsBackAndLeavesOutEmptyOptionalMembers) {
  advertisementConfig config = defaultAdvertisementConfig("https://relay.test");
  EXPECT_EQ(encodeAdvertisementConfig(config),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"title\": \"Halcyra API 服务\",\n"
            "  \"description\": \"多模型统一接入，套餐与使用说明\",\n"
            "  \"button_text\": \"点我咨询购买\",\n"
            "  \"url\": \"https://relay.test\"\n"
            "}\n");
  config.ImageURL = "https://cdn.test/a.png";
  config.BackgroundColor = "#112233";
  EXPECT_EQ(parseAdvertisementConfig(encodeAdvertisementConfig(config)).value(), config);
}

}  // namespace
}  // namespace varevo
