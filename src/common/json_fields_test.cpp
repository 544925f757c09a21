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

// Decodes member "f" of `json` into a field of type T.
template <class T>
std::string decodeFailure(std::string_view json) {
  T field{};
  return errorOf(decodeMember(document(json), "f", field));
}

TEST(JsonFields, AMemberOfAnotherTypeFailsInOneWording) {
  using texts = std::vector<std::string>;
  struct failureCase {
    const char* json;
    std::string error;
    const char* expected;
  } const cases[] = {
      {R"({"f":1})", decodeFailure<std::string>(R"({"f":1})"), "json: cannot unmarshal number into field f"},
      {R"({"f":"x"})", decodeFailure<bool>(R"({"f":"x"})"), "json: cannot unmarshal string into field f"},
      {R"({"f":1.5})", decodeFailure<int64_t>(R"({"f":1.5})"), "json: cannot unmarshal number into field f"},
      {"2^63", decodeFailure<int64_t>(R"({"f":9223372036854775808})"), "json: cannot unmarshal number into field f"},
      {R"({"f":true})", decodeFailure<double>(R"({"f":true})"), "json: cannot unmarshal boolean into field f"},
      {R"({"f":{}})", decodeFailure<texts>(R"({"f":{}})"), "json: cannot unmarshal object into field f"},
      {R"({"f":["a",2]})", decodeFailure<texts>(R"({"f":["a",2]})"), "json: cannot unmarshal number into field f"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.json;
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
