#include "images/long_string_json.h"

#include <string>

#include <gtest/gtest.h>

namespace varevo {
namespace {

// Long enough to be lifted out before parsing.
const std::string kLong(5000, 'A');

const std::string kTexts[] = {
      R"({"result":")" + kLong + R"(","type":"image_generation_call"})",
      R"({")" + kLong + R"(":1,"b":[")" + kLong + "\",\"" + kLong + R"("]})",
      R"({"a":")" + kLong + R"(", "a":"second"})",
      R"(  [")" + kLong + R"(", {"x":"\"quoted\" and \\"}, ")" + kLong + "\"]  ",
      R"({"escaped":")" + kLong + R"(\n)" + kLong + R"("})",
      R"({"wide":")" + kLong + "\xE5\x9B\xBE" + kLong + R"("})",
      R"({"del":")" + kLong + "\x7F" + R"("})",
      // Failures, each as parseJson fails.
      R"({"control":")" + kLong + "\t" + R"("})",
      R"({"control":")" + kLong + "\x01" + kLong + R"("})",
      R"({"broken":")" + kLong + "\xFF" + R"("})",
      R"({"unclosed":")" + kLong,
      R"({"a":")" + kLong + R"("} trailing)",
      R"({"a":")" + kLong + R"(" "b":1})",
      R"({"a":1 ")" + kLong + R"("})",
      R"({"a":tr")" + kLong + R"("})",
      R"({"a":"\x)" + kLong + R"("})",
      std::string(600, '[') + "\"" + kLong + "\"" + std::string(600, ']'),
      "\"" + kLong + "\"",
      "",
};

TEST(parseJsonWithLongStrings, agreesWithParseJson) {
  for (const std::string& text : kTexts) {
    Result<Json> expected = parseJson(text);
    Result<Json> parsed = parseJsonWithLongStrings(text);
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text.substr(0, 40);
    if (expected) {
      EXPECT_EQ(*parsed, *expected) << text.substr(0, 40);
    }
  }
}

// Left strings read through textOf, and once put back the document is the one parseJson gives.
TEST(parseJsonLeavingLongStrings, leavesLongStringsUntilPutBack) {
  for (const std::string& text : kTexts) {
    Result<Json> expected = parseJson(text);
    auto parsed = parseJsonLeavingLongStrings(text, kLong.size());
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text.substr(0, 40);
    if (!expected) continue;
    for (const auto& [string, content] : parsed->left) {
      EXPECT_EQ(*string, "");
      EXPECT_EQ(parsed->textOf(*string), content);
    }
    parsed->putBack();
    EXPECT_TRUE(parsed->left.empty());
    EXPECT_EQ(parsed->value, *expected) << text.substr(0, 40);
  }
}

TEST(parseJsonLeavingLongStrings, namesAndWhatAnObjectIsStayInPlace) {
  const std::string text = R"({")" + kLong + R"(":{"type":")" + kLong + R"(","kind":")" + kLong + R"(","mime_type":")" +
                           kLong + R"(","mimeType":")" + kLong + R"(","result":")" + kLong + R"(","short":")" +
                           kLong.substr(1) + R"("},"list":[")" + kLong + R"("]})";
  auto parsed = parseJsonLeavingLongStrings(text, kLong.size());
  ASSERT_TRUE(parsed);
  const Json& inner = parsed->value[kLong];
  for (const char* name : {"type", "kind", "mime_type", "mimeType"}) EXPECT_EQ(inner[name], kLong) << name;
  EXPECT_EQ(inner["short"], kLong.substr(1));
  EXPECT_EQ(parsed->left.size(), 2u);
  const std::string& result = inner["result"].get_ref<const std::string&>();
  EXPECT_EQ(result, "");
  EXPECT_EQ(parsed->textOf(result), kLong);
  EXPECT_EQ(parsed->textOf(parsed->value["list"][0].get_ref<const std::string&>()), kLong);

  parsed->putBack({&result});
  EXPECT_EQ(parsed->value["list"][0], kLong);
  EXPECT_EQ(inner["result"], "");
  EXPECT_EQ(parsed->left.size(), 1u);
}

}  // namespace
}  // namespace varevo
