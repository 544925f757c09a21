#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "codexhost/codex_config.h"
#include "common/text.h"

namespace varevo {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1:9230/v1";
constexpr std::string_view kModel = "gpt-5.5";

// The update's text; a refusal fails the test.
std::string updated(std::string_view text, std::string_view model = kModel, std::string_view base = kBase) {
  auto result = updateCodexConfig(text, base, model);
  if (!result) {
    ADD_FAILURE() << "refused: " << result.error().message << "\n" << text;
    return {};
  }
  return *result;
}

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
    std::string once = updated(c.input);
    EXPECT_EQ(once, c.expected) << c.name;
    EXPECT_EQ(updated(once), once) << c.name << ": not idempotent";
    expectSelectsProxy(once, kModel);
    expectSelectsNoneOfOurs(removeHalcyraCodexConfig(once));
  }
}

struct awkwardCase {
  const char* name;
  std::string input;
  std::string updated;
  std::string restored;  // removeHalcyraCodexConfig of the update
};

// Hand-written files that a line-by-line reading gets wrong, with their exact results.
TEST(UpdateCodexConfig, AwkwardFiles) {
  const std::string kBom = "\xEF\xBB\xBF";
  const std::string multiLine =
      "prompt = \"\"\"\n[x]\nmodel = \"inside\"\n# BEGIN HALCYRA CODEX VAREVO\n\"\"\"\nliteral = '''\n"
      "model_provider = 'inside'\n[model_providers.halcyra_varevo]\n'''";
  const std::string array = "args = [\n  \"model = x\",\n  # [not a table]\n  \"[y]\",\n]";
  const awkwardCase cases[] = {
      {"header with a trailing comment", "[profiles.fast] # quick\nmodel = \"o3\"\nmodel_provider = \"openai\"\n",
       managed("[profiles.fast] # quick\nmodel = \"o3\"\nmodel_provider = \"openai\""),
       "[profiles.fast] # quick\nmodel = \"o3\"\nmodel_provider = \"openai\"\n"},
      {"byte-order mark stays at the start", kBom + "model = \"o3\"\n[tui]\nx = 1\n", kBom + managed("[tui]\nx = 1"),
       kBom + "[tui]\nx = 1\n"},
      {"own header with spaces and a comment",
       "a = 1\n[ model_providers.halcyra_varevo ] # mine\nname = \"old\"\n[ model_providers . halcyra_varevo . "
       "http_headers ]\nX = \"1\"\n[b]\n",
       managed("a = 1\n[b]"), "a = 1\n[b]\n"},
      {"own header with a quoted part", "[model_providers.\"halcyra_varevo\"]\nname = \"old\"\n[model_providers.'x']\n",
       managed("[model_providers.'x']"), "[model_providers.'x']\n"},
      {"own provider as top-level dotted keys",
       "model_providers.halcyra_varevo.name = \"old\"\nmodel_providers.halcyra_varevo.base_url = \"http://old\"\n"
       "model_providers.openai.name = \"OpenAI\"\n",
       managed("model_providers.openai.name = \"OpenAI\""), "model_providers.openai.name = \"OpenAI\"\n"},
      {"own provider inside [model_providers]",
       "[model_providers]\nhalcyra_varevo.base_url = \"http://old\"\nopenai = { name = \"OpenAI\" }\n"
       "\"halcyra_varevo\".name = \"old\"\n",
       managed("[model_providers]\nopenai = { name = \"OpenAI\" }"), "[model_providers]\nopenai = { name = \"OpenAI\" }\n"},
      {"own provider as an inline table", "[model_providers]\nhalcyra_varevo = { name = \"old\", base_url = \"x\" }\n",
       managed("[model_providers]"), "[model_providers]\n"},
      {"top-level multi-line strings", "model = \"o3\"\n" + multiLine + "\n", managed(multiLine), multiLine + "\n"},
      {"multi-line array", array + "\nmodel = \"o3\"\n", managed(array), array + "\n"},
      {"array of tables with a comment", "[[mcp]] # first\nname = \"a\"\n[[ mcp ]]\nname = \"b\"\n",
       managed("[[mcp]] # first\nname = \"a\"\n[[ mcp ]]\nname = \"b\""),
       "[[mcp]] # first\nname = \"a\"\n[[ mcp ]]\nname = \"b\"\n"},
      {"unclosed top block keeps the user's text",
       "# BEGIN HALCYRA CODEX VAREVO\nmodel = \"old\"\nmodel_provider = \"halcyra_varevo\"\napproval_policy = \"never\"\n"
       "[tui]\nx = 1\n",
       managed("approval_policy = \"never\"\n[tui]\nx = 1"), "approval_policy = \"never\"\n[tui]\nx = 1\n"},
      {"unclosed provider block keeps the tables after it",
       "a = 1\n# BEGIN HALCYRA CODEX VAREVO\n[model_providers.halcyra_varevo]\nname = \"Halcyra API\"\n[profiles.p]\n"
       "model = \"o4\"\n",
       managed("a = 1\n[profiles.p]\nmodel = \"o4\""), "a = 1\n[profiles.p]\nmodel = \"o4\"\n"},
      {"selection with comments", "model = \"o3\" # mine\nmodel_provider = \"openai\" # theirs\nk = 1\n", managed("k = 1"),
       "k = 1\n"},
  };
  for (const auto& c : cases) {
    std::string once = updated(c.input);
    EXPECT_EQ(once, c.updated) << c.name;
    EXPECT_EQ(updated(once), once) << c.name << ": not idempotent";
    expectSelectsProxy(once, kModel);
    std::string restored = removeHalcyraCodexConfig(once);
    EXPECT_EQ(restored, c.restored) << c.name;
    expectSelectsNoneOfOurs(restored);
  }
}

TEST(UpdateCodexConfig, RefusesFilesThatLeaveNoPlaceForTheManagedBlocks) {
  const std::pair<const char*, const char*> cases[] = {
      {"inline-table model_providers", "model_providers = { openai = { name = \"OpenAI\" } }\n"},
      {"quoted, with a comment", "a = 1 # x\n\"model_providers\" = {} # mine\n"},
      {"array of model_providers tables", "[[model_providers]]\nname = \"x\"\n"},
      {"model_providers as a value", "model_providers = \"none\"\n"},
      {"a table named model", "[model]\nname = \"o3\"\n"},
      {"model as dotted keys", "model.name = \"o3\"\n"},
      {"a table under model_provider", "[model_provider.x]\n"},
  };
  for (const auto& [name, text] : cases) {
    auto result = updateCodexConfig(text, kBase, kModel);
    ASSERT_FALSE(result.has_value()) << name << "\n" << *result;
    EXPECT_THAT(result.error().message, ::testing::HasSubstr("config.toml 未作修改")) << name;
  }
}

TEST(UpdateCodexConfig, UnclosedBlockEndsAtTheFirstLineNotItsOwn) {
  EXPECT_EQ(updated("a = 1\n# BEGIN HALCYRA CODEX VAREVO\nmodel = \"x\"\nb = 2\n[t]\n"), managed("a = 1\nb = 2\n[t]"));
}

TEST(UpdateCodexConfig, TrailingSlashesOfTheBaseURLAreDropped) {
  expectSelectsProxy(updated("", kModel, "http://127.0.0.1:9230/v1//"), kModel);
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
    std::string text = updated("", c.model);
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
