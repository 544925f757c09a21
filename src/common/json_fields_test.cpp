#include "common/json_fields.h"

#include <gtest/gtest.h>

namespace varevo {
namespace {

Json document(std::string_view text) { return parseJson(text).value(); }

std::string errorOf(const MaybeError& error) { return error ? error->message : ""; }

TEST(JsonFields, AbsentOrNullKeepsTheFieldAndAnyCaseMatches) {
  std::string text = "kept";
  int64_t number = 7;
  std::optional<double> optional;
  EXPECT_FALSE(decodeMember(document(R"({"name":null})"), "name", text));
  EXPECT_FALSE(decodeMember(document(R"({})"), "count", number));
  EXPECT_FALSE(decodeMember(document(R"({"score":null})"), "score", optional));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(optional);
  EXPECT_FALSE(decodeMember(document(R"({"NAME":"x","Count":3,"score":0.5})"), "name", text));
  EXPECT_FALSE(decodeMember(document(R"({"Count":3})"), "count", number));
  EXPECT_FALSE(decodeMember(document(R"({"score":0.5})"), "score", optional));
  EXPECT_EQ(text, "x");
  EXPECT_EQ(number, 3);
  EXPECT_EQ(optional, 0.5);
}

TEST(JsonFields, AMemberOfAnotherTypeFailsInOneWording) {
  std::string text;
  bool flag = false;
  int64_t number = 0;
  double real = 0;
  std::vector<std::string> list;
  struct failureCase {
    const char* json;
    MaybeError error;
    const char* expected;
  } const cases[] = {
      {R"({"f":1})", decodeMember(document(R"({"f":1})"), "f", text), "json: cannot unmarshal number into field f"},
      {R"({"f":"x"})", decodeMember(document(R"({"f":"x"})"), "f", flag), "json: cannot unmarshal string into field f"},
      {R"({"f":1.5})", decodeMember(document(R"({"f":1.5})"), "f", number), "json: cannot unmarshal number into field f"},
      {R"({"f":9223372036854775808})", decodeMember(document(R"({"f":9223372036854775808})"), "f", number),
       "json: cannot unmarshal number into field f"},
      {R"({"f":true})", decodeMember(document(R"({"f":true})"), "f", real), "json: cannot unmarshal boolean into field f"},
      {R"({"f":{}})", decodeMember(document(R"({"f":{}})"), "f", list), "json: cannot unmarshal object into field f"},
      {R"({"f":["a",2]})", decodeMember(document(R"({"f":["a",2]})"), "f", list),
       "json: cannot unmarshal number into field f"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.error), c.expected) << c.json;
  EXPECT_EQ(recordTypeError(Json::array(), "routing policy").message, "json: cannot unmarshal array into routing policy");
}

TEST(JsonFields, ListsReadNullElementsAsEmptyTexts) {
  std::vector<std::string> list{"old"};
  EXPECT_FALSE(decodeMember(document(R"({"l":["a",null,"b"]})"), "l", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
  int64_t number = 0;
  EXPECT_FALSE(decodeValue(Json(9223372036854775807LL), "n", number));
  EXPECT_EQ(number, 9223372036854775807LL);
}

}  // namespace
}  // namespace varevo
