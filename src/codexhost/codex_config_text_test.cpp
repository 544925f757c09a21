#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "codexhost/codex_config.h"
#include "common/text.h"

namespace varevo {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1:9230/v1";
constexpr std::string_view kModel = "gpt-5.5";

std::string topBlock(std::string_view quotedModel) {
  return "# BEGIN HALCYRA CODEX VAREVO\nmodel = " + std::string(quotedModel) +
         "\nmodel_provider = \"halcyra_varevo\"\n# END HALCYRA CODEX VAREVO";
}

const std::string kProviderBlock =
    "# BEGIN HALCYRA CODEX VAREVO\n"
    "[model_providers.halcyra_varevo]\n"
    "name = \"Halcyra API\"\n"
    "base_url = \"http://127.0.0.1:9230/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = false\n"
    "# END HALCYRA CODEX VAREVO";

std::string managed(std::string_view user) {
  std::string out = topBlock("\"gpt-5.5\"") + "\n\n";
  if (!user.empty()) out += std::string(user) + "\n\n";
  return out + kProviderBlock + "\n";
}

std::optional<toml::table> parseToml(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    ADD_FAILURE() << "not TOML: " << error.description() << "\n" << text;
    return std::nullopt;
  }
}

// Codex would talk to the proxy with this model.
void expectSelectsProxy(const std::string& text, std::string_view model) {
  auto table = parseToml(text);
  if (!table) return;
  EXPECT_EQ((*table)["model"].value<std::string>(), std::string(model)) << text;
  EXPECT_EQ((*table)["model_provider"].value<std::string>(), "halcyra_varevo") << text;
  auto provider = (*table)["model_providers"]["halcyra_varevo"];
  EXPECT_EQ(provider["base_url"].value<std::string>(), std::string(kBase)) << text;
  EXPECT_EQ(provider["wire_api"].value<std::string>(), "responses") << text;
  EXPECT_EQ(provider["requires_openai_auth"].value<bool>(), false) << text;
}

// Codex would use whatever the user chose, nothing of ours.
void expectSelectsNoneOfOurs(const std::string& text) {
  auto table = parseToml(text);
  if (!table) return;
  EXPECT_NE((*table)["model_provider"].value<std::string>(), "halcyra_varevo") << text;
  EXPECT_FALSE((*table)["model_providers"]["halcyra_varevo"]) << text;
}

struct updateCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(UpdateCodexConfig, TableOfFiles) {
  const updateCase cases[] = {
      {"empty file", "", managed("")},
      {"blank file", " \n\n\t\n", managed("")},
      {"CR LF endings become LF", "# mine\r\n[profiles.fast]\r\nmodel = \"o3\"\r\n",
       managed("# mine\n[profiles.fast]\nmodel = \"o3\"")},
      {"top-level selection replaced, table keys kept",
       "model = \"o3\"\nmodel_provider = \"openai\"\napproval_policy = \"never\"\n\n[profiles.x]\nmodel = \"o4\"\n"
       "model_provider = \"openai\"\n",
       managed("approval_policy = \"never\"\n\n[profiles.x]\nmodel = \"o4\"\nmodel_provider = \"openai\"")},
      {"quoted keys are the same keys",
       "\"model\" = \"o3\"\n'model_provider' = 'openai'\nmodel_reasoning_effort = \"high\"\n\"model-x\" = 1\n",
       managed("model_reasoning_effort = \"high\"\n\"model-x\" = 1")},
      {"hand-written own table replaced, longer id kept",
       "[model_providers.halcyra_varevo]\nname = \"old\"\nbase_url = \"http://old\"\n"
       "[model_providers.halcyra_varevo.http_headers]\nX = \"1\"\n"
       "[model_providers.halcyra_varevox]\nname = \"other\"\n",
       managed("[model_providers.halcyra_varevox]\nname = \"other\"")},
      {"earlier managed blocks replaced",
       managed("[tui]\nnotifications = true") + "\n", managed("[tui]\nnotifications = true")},
      {"array of tables and comments pass through", "# top comment\n[[mcp]]\nname = \"a\"\n  # indented\n",
       managed("# top comment\n[[mcp]]\nname = \"a\"\n  # indented")},
  };
  for (const auto& c : cases) {
    std::string once = updateCodexConfig(c.input, kBase, kModel);
    EXPECT_EQ(once, c.expected) << c.name;
    EXPECT_EQ(updateCodexConfig(once, kBase, kModel), once) << c.name << ": not idempotent";
    expectSelectsProxy(once, kModel);
    expectSelectsNoneOfOurs(removeHalcyraCodexConfig(once));
  }
}

TEST(UpdateCodexConfig, UnclosedBlockSwallowsTheRest) {
  EXPECT_EQ(updateCodexConfig("a = 1\n# BEGIN HALCYRA CODEX VAREVO\nb = 2\n[t]\n", kBase, kModel), managed("a = 1"));
}

TEST(UpdateCodexConfig, TrailingSlashesOfTheBaseURLAreDropped) {
  expectSelectsProxy(updateCodexConfig("", "http://127.0.0.1:9230/v1//", kModel), kModel);
}

struct quoteCase {
  const char* name;
  std::string model;
  std::string quoted;
  std::string parsed;  // what Codex reads back
};

TEST(UpdateCodexConfig, ModelsAreQuotedAsTomlBasicStrings) {
  const quoteCase cases[] = {
      {"plain", "gpt-5.5", "\"gpt-5.5\"", "gpt-5.5"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"(a"b\c)"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")", "\b\t\n\f\r"},
      {"other controls and DEL", std::string("\x01\x07\x0b\x1b\x7f", 5), R"("\u0001\u0007\u000B\u001B\u007F")",
       std::string("\x01\x07\x0b\x1b\x7f", 5)},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")", std::string("a\0b", 3)},
      {"C1 control", "\xC2\x85", R"("\u0085")", "\xC2\x85"},
      {"invalid UTF-8", "x\xff\xc3", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"printable non-ASCII", "模型-ü-😀", "\"模型-ü-😀\"", "模型-ü-😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteTomlString(c.model), c.quoted) << c.name;
    std::string text = updateCodexConfig("", kBase, c.model);
    EXPECT_EQ(text, topBlock(c.quoted) + "\n\n" + kProviderBlock + "\n") << c.name;
    expectSelectsProxy(text, c.parsed);
  }
}

struct removeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(RemoveHalcyraCodexConfig, TableOfFiles) {
  const removeCase cases[] = {
      {"only managed blocks", managed(""), ""},
      {"user part comes back", managed("approval_policy = \"never\"\n\n[profiles.x]\nmodel = \"o4\""),
       "approval_policy = \"never\"\n\n[profiles.x]\nmodel = \"o4\"\n"},
      {"CR LF managed file", replaceAll(managed("a = 1"), "\n", "\r\n"), "a = 1\n"},
      {"single-quoted selection by hand",
       "model = 'o3'\nmodel_provider = 'halcyra_varevo'\nx = 1\n[model_providers.halcyra_varevo]\nname = 'h'\n"
       "[profiles.p]\nmodel = 'o4'\n",
       "x = 1\n[profiles.p]\nmodel = 'o4'\n"},
      {"quoted keys of a hand-written selection", "\"model\" = \"o3\"\n\"model_provider\" = \"halcyra_varevo\"\nk = 1\n",
       "k = 1\n"},
      {"someone else's selection stays", "model = \"o3\"\nmodel_provider = \"openai\"\n",
       "model = \"o3\"\nmodel_provider = \"openai\"\n"},
      {"selection inside a table does not count", "model = \"o3\"\n[p]\nmodel_provider = \"halcyra_varevo\"\n",
       "model = \"o3\"\n[p]\nmodel_provider = \"halcyra_varevo\"\n"},
      {"no managed content", "  # mine\nmodel = \"o3\"\n\n", "# mine\nmodel = \"o3\"\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string restored = removeHalcyraCodexConfig(c.input);
    EXPECT_EQ(restored, c.expected) << c.name;
    EXPECT_EQ(removeHalcyraCodexConfig(restored), restored) << c.name;
    expectSelectsNoneOfOurs(restored);
  }
}

}  // namespace
}  // namespace varevo
