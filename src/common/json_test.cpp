#include "common/json.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

TEST(JsonHelpers, RefusesDeepNestingBeforeParsing) {
  std::string deep(1'000'000, '[');
  auto parsed = parseJson(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(jsonNestingDepth(R"({"a":"[[[[","b":[[1]]})"), 3u);
  EXPECT_TRUE(parseJson(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonHelpers, WholeDocumentVersusFirstValue) {
  EXPECT_FALSE(parseJson(R"({"a":1} {"b":2})"));
  auto first = parseFirstJsonValue(R"({"a":1} {"b":2})");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
  EXPECT_TRUE(parseFirstJsonValue("[1,2] trailing garbage"));
  EXPECT_FALSE(parseFirstJsonValue("nope"));
}

TEST(JsonHelpers, EncodesHtmlSafe) {
  Json value = {{"text", "<b>&</b>\xE2\x80\xA8"}};
  EXPECT_EQ(encodeJsonHtmlSafe(value), R"({"text":"\u003cb\u003e\u0026\u003c/b\u003e\u2028"})");
  EXPECT_EQ(encodeJsonHtmlSafe(Json("bad \xff")), "\"bad \xEF\xBF\xBD\"");
}

// The escapes are made as the encoder writes, in pieces: a separator's three bytes are escaped
// wherever the pieces part them, and other characters that begin the same way stay as they are.
TEST(JsonHelpers, EncodesHtmlSafeWhereverThePiecesPart) {
  auto escapedAfterwards = [](std::string encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
      std::string_view rest = std::string_view(encoded).substr(i);
      if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
      } else if (encoded[i] == '<' || encoded[i] == '>' || encoded[i] == '&') {
        out += encoded[i] == '<' ? "\\u003c" : encoded[i] == '>' ? "\\u003e" : "\\u0026";
      } else {
        out += encoded[i];
      }
    }
    return out;
  };
  const std::string tail = "\xE2\x80\xA8\xE2\x82\xAC\xE2\x80\x94<\xE2\x80\xA9&\xE2\x80\xA8";
  for (size_t lead = 0; lead < 1100; ++lead) {
    Json value = Json::array({std::string(lead, 'a') + tail + std::string(lead % 7, '>') + tail});
    ASSERT_EQ(encodeJsonHtmlSafe(value), escapedAfterwards(value.dump())) << lead;
  }
}

TEST(JsonHelpers, IndentsWithTwoSpaces) {
  OrderedJson value;
  value["b"] = 1;
  value["a"] = {"x"};
  EXPECT_EQ(encodeJsonIndented(value), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\"\n  ]\n}");
}

TEST(JsonHelpers, StrictMembers) {
  Json object = Json::parse(R"({"Version":"1","rules":[],"extra":true})");
  ASSERT_NE(findMember(object, "version"), nullptr);
  EXPECT_EQ(*findMember(object, "version"), "1");
  auto error = rejectUndeclaredMembers(object, {"version", "RULES"});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("extra"), std::string::npos);
  EXPECT_FALSE(rejectUndeclaredMembers(object, {"version", "rules", "extra"}));
  EXPECT_EQ(stringMember(object, "Version"), "1");
  EXPECT_EQ(stringMember(object, "rules"), std::nullopt);
}

}  // namespace
}  // namespace varevo
