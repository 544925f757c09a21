#include "relay/model_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct baseURLCase {
  const char* typed;
  const char* expected;  // the base URL, or the error text
  bool ok;
};

TEST(NormalizeBaseURL, CanonicalFormsAndErrors) {
  const baseURLCase cases[] = {
      {"  https://api.example.com/v1/  ", "https://api.example.com/v1", true},
      {"https://api.example.com/v1/MODELS/", "https://api.example.com/v1", true},
      {"http://127.0.0.1:8080/v1/models?page=1", "http://127.0.0.1:8080/v1?page=1", true},
      {"https://api.example.com/models/models", "https://api.example.com/models", true},
      {"https://api.example.com/models", "https://api.example.com", true},
      {"https://api.example.com/a%20b/models", "https://api.example.com/a%20b", true},
      // Not re-serialised without a "/models" suffix: the scheme keeps its letters.
      {"HTTPS://Api.Example.com/v1", "HTTPS://Api.Example.com/v1", true},
      {"api.example.com/v1", "API 地址格式不正确", false},
      {"localhost:8080/v1", "API 地址格式不正确", false},
      {"", "API 地址格式不正确", false},
      {"https://", "API 地址格式不正确", false},
      {"ftp://api.example.com/v1", "API 地址必须以 https:// 或 http:// 开头", false},
  };
  for (const auto& c : cases) {
    auto result = normalizeBaseURL(c.typed);
    ASSERT_EQ(result.has_value(), c.ok) << c.typed;
    EXPECT_EQ(c.ok ? *result : result.error().message, c.expected) << c.typed;
  }
}

struct modelsCase {
  const char* name;
  const char* body;
  std::vector<std::string> expected;
};

TEST(ParseModelsJSON, ShapesOfModelLists) {
  const modelsCase cases[] = {
      {"data wins even when empty", R"({"data": [], "models": ["a"]})", {}},
      {"five entries", R"({"data": [{"id": 7, "name": "x"}, {"id": "  "}, "b", {"slug": "b"}, null]})", {"b", "x"}},
      {"models when data is no array", R"({"data": {"id": "q"}, "models": [{"model": "m"}]})", {"m"}},
      {"items", R"({"items": [{"name": " n "}]})", {"n"}},
      {"top-level array of strings", R"([" zeta", "alpha", "zeta"])", {"alpha", "zeta"}},
      {"numbers are never names", R"([1, 2.5, {"id": 3}, true])", {}},
      {"letter case makes two names", R"(["a", "A"])", {"A", "a"}},
      {"key precedence inside an entry", R"([{"name": "late", "id": "early"}, {"id": "", "slug": "s"}])",
       {"early", "s"}},
      {"only the first value is read", R"({"data": ["one"]} {"data": ["two"]} garbage)", {"one"}},
      {"null top", "null", {}},
      {"number top", "12345678901234567890123", {}},
      {"string top", R"("gpt-5.5")", {}},
      {"object without entries", R"({"object": "list"})", {}},
  };
  for (const auto& c : cases) {
    auto models = parseModelsJSON(c.body);
    ASSERT_TRUE(models.has_value()) << c.name << ": " << models.error().message;
    EXPECT_THAT(*models, ElementsAreArray(c.expected)) << c.name;
  }
}

TEST(ParseModelsJSON, SyntaxErrorsNameTheCause) {
  for (const char* body : {"", "<html>", R"({"data": [)"}) {
    auto models = parseModelsJSON(body);
    ASSERT_FALSE(models.has_value()) << body;
    EXPECT_TRUE(models.error().message.starts_with("模型接口返回的不是有效 JSON：")) << models.error().message;
    EXPECT_GT(models.error().message.size(), std::string_view("模型接口返回的不是有效 JSON：").size());
  }
}

TEST(ParseModelsJSON, InvalidUtf8InANameIsReplacedNotRefused) {
  auto models = parseModelsJSON("[\"bad\xff\"]");
  ASSERT_TRUE(models.has_value()) << models.error().message;
  EXPECT_THAT(*models, ElementsAre("bad\xEF\xBF\xBD"));
}

struct defaultCase {
  std::vector<std::string> models;
  const char* saved;
  const char* expected;
};

TEST(ChooseDefaultModel, PreferenceOrder) {
  const defaultCase cases[] = {
      {{"gpt-5.4", "gpt-5.5"}, "gpt-5.4", "gpt-5.4"},
      {{"gpt-5.4", "gpt-5.5"}, "", "gpt-5.5"},
      {{"gpt-5.4", "gpt-5.5", "halcyra-auto"}, "gpt-5.4", "halcyra-auto"},
      {{"a", "b"}, "", "a"},
      {{"a", "b"}, "c", "a"},
      {{"gpt-5.6", "gpt-5.6-nivo"}, "", "gpt-5.6-nivo"},
      {{}, "gpt-5.5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDefaultModel(c.models, c.saved), c.expected) << c.saved;
}

}  // namespace
}  // namespace varevo
