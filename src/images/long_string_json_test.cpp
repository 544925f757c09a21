#include "images/long_string_json.h"

#include <string>

#include <gtest/gtest.h>

namespace varevo {
namespace {

// Long enough to be lifted out before parsing.
const std::string kLong(5000, 'A');

TEST(parseJsonWithLongStrings, agreesWithParseJson) {
  const std::string texts[] = {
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
  for (const std::string& text : texts) {
    Result<Json> expected = parseJson(text);
    Result<Json> parsed = parseJsonWithLongStrings(text);
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text.substr(0, 40);
    if (expected) {
      EXPECT_EQ(*parsed, *expected) << text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace varevo
