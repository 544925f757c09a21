// The editor's rule over a generated corpus of valid config.toml files: every result is valid
// TOML, the user's keys and values outside ours are unchanged, updating twice equals updating
// once, and removing after updating gives back the user's part.
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "codexhost/codex_config.h"
#include "common/text.h"

namespace varevo {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1:9230/v1";
constexpr std::string_view kModel = "gpt-5.5";

using flatToml = std::map<std::string, std::string>;  // dotted key path → type and value

void flatten(const toml::node& node, const std::string& path, flatToml& out);

void flattenTable(const toml::table& table, const std::string& path, flatToml& out) {
  if (table.empty()) out[path] = "{}";
  for (const auto& [key, value] : table) flatten(value, path + "\x1f" + std::string(key.str()), out);
}

void flatten(const toml::node& node, const std::string& path, flatToml& out) {
  if (const auto* table = node.as_table()) return flattenTable(*table, path, out);
  if (const auto* array = node.as_array()) {
    if (array->empty()) out[path] = "[]";
    for (size_t i = 0; i < array->size(); ++i) flatten(*array->get(i), path + "[" + std::to_string(i) + "]", out);
    return;
  }
  std::ostringstream printed;
  if (const auto* text = node.as_string()) {
    // TOML lets a parser turn the CR LF inside a multi-line string into LF.
    printed << "string:" << replaceAll(text->get(), "\r\n", "\n");
  } else {
    node.visit([&printed](const auto& value) { printed << static_cast<int>(value.type()) << ":" << value; });
  }
  out[path] = printed.str();
}

std::optional<flatToml> parsedFlat(const std::string& text) {
  try {
    auto table = toml::parse(text);
    flatToml out;
    for (const auto& [key, value] : table) flatten(value, std::string(key.str()), out);
    return out;
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// Ours: the top-level selection and everything under our provider.
bool isManaged(const std::string& path) {
  return path == "model" || path == "model_provider" || path == "model_providers\x1fhalcyra_varevo" ||
         path.starts_with("model_providers\x1fhalcyra_varevo\x1f");
}

flatToml usersPart(const flatToml& all) {
  flatToml out;
  for (const auto& [path, value] : all) {
    if (!isManaged(path)) out[path] = value;
  }
  return out;
}

// A random valid config.toml made of the forms the editor must read as TOML does.
class configGenerator {
 public:
  explicit configGenerator(uint32_t seed) : random_(seed) {}

  std::string next() {
    std::vector<std::string> root;
    std::vector<std::string> tables;
    // Our provider written by hand, at most once and in one of its forms.
    int own = pick(6);
    // Someone else's provider, as root dotted keys, its own table, or inside [model_providers].
    int openai = pick(3);
    bool providersTable = own == 4 || own == 5 || openai == 2 || chance(3);
    // Root dotted keys make model_providers a table that a [model_providers] header cannot reopen.
    if (providersTable && openai == 0) openai = 1;
    if (providersTable && own == 3) own = 0;

    if (chance(2)) root.push_back(pickOf({"model = \"o3\"", "\"model\" = 'o3' # mine", "model=\"o4\""}));
    if (chance(2)) {
      root.push_back(pickOf({"model_provider = \"openai\"", "model_provider = 'halcyra_varevo'",
                             "  'model_provider' = \"halcyra_varevo\" # by hand"}));
    }
    if (chance(2)) root.push_back("approval_policy = \"never\" # trailing");
    if (chance(2)) root.push_back("notes = \"\"\"\n[x]\nmodel = \"in\"\n# BEGIN HALCYRA CODEX VAREVO\n\"\"\"");
    if (chance(2)) root.push_back("raw = '''\n[[y]]\nmodel_provider = 'z'\n# END HALCYRA CODEX VAREVO\n'''");
    if (chance(2)) root.push_back("list = [\n  1, # one\n  2,\n  [3, 4],\n]");
    if (chance(2)) root.push_back("tui = { notifications = true, theme = \"dark\" }");
    if (chance(3)) root.push_back("\"quoted key\" = \"\"\"a \\\"b\\\" \\\\ \"\"\"");
    if (chance(3)) root.push_back("ends = \"\"\"closing quotes inside\"\"\"\"\" # two of them");
    if (chance(3)) root.push_back("joined = \"\"\"\\\n  [z] \\\n  model = 1\"\"\"");
    if (chance(3)) root.push_back("hash = \"# BEGIN HALCYRA CODEX VAREVO\" # a string, not a marker");
    if (chance(3)) root.push_back("when = 1979-05-27T07:32:00Z\npi = 3.14\nmask = 0xDEAD_BEEF");
    if (chance(3)) root.push_back("'literal key' = 'x'\n  nested = [ { a = 1 }, { b = [\n    \"c\",\n  ] } ]");
    if (own == 3) root.push_back("model_providers.halcyra_varevo.base_url = \"http://old\"");
    if (openai == 0) root.push_back("model_providers.openai.name = \"OpenAI\"");

    if (chance(2)) tables.push_back("[profiles.fast] # quick\nmodel = \"o3\"\nmodel_provider = \"openai\"");
    if (chance(2)) tables.push_back("[ profiles . \"slow\" ]\nmodel = 'o4'");
    if (own == 1) tables.push_back("[ model_providers.halcyra_varevo ] # old\nname = \"old\"\nbase_url = \"http://old\"");
    if (own == 2) {
      tables.push_back("[model_providers.\"halcyra_varevo\"]\nname = \"old\"\n"
                       "[model_providers.halcyra_varevo.http_headers]\nX = \"1\"");
    }
    if (openai == 1) tables.push_back("[model_providers.openai]\nname = \"OpenAI\"\nbase_url = \"https://api.example/v1\"");
    if (chance(2)) tables.push_back("[model_providers.halcyra_varevox]\nname = \"other\"");
    if (providersTable) {
      std::string table = "[model_providers] # providers";
      if (own == 4) table += "\nhalcyra_varevo = { name = \"old\", base_url = \"http://old\" }";
      if (own == 5) table += "\nhalcyra_varevo.base_url = \"http://old\"";
      if (openai == 2) table += "\nopenai = { name = \"OpenAI\" }";
      if (chance(2)) table += "\nlocal = { name = \"Local\", base_url = \"http://localhost:1/v1\" }";
      tables.push_back(table);
    }
    if (chance(2)) {
      tables.push_back("[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\n  \"-y\", # package\n  \"[server]\",\n]\n"
                       "env = { TOKEN = \"x\" }");
    }
    if (chance(2)) tables.push_back("[[hooks]] # first\nname = \"a\"\n[[ hooks ]]\nname = \"b\"");
    if (chance(3)) tables.push_back("\t[[profiles.fast.rules]]\t# per profile\nmatch = '''\n[profiles.fast]\n'''");
    if (chance(3)) tables.push_back("[\"model_providers\".\"halcyra_varevo2\"]\nname = \"near miss\"");
    if (chance(3)) tables.push_back("[shell_environment_policy]\n  inherit = \"all\"\n  model = \"not ours\"");

    shuffle(root);
    shuffle(tables);
    std::string text;
    if (chance(5)) text += "\xEF\xBB\xBF";
    for (const auto& part : root) text += spacer() + part + "\n";
    for (const auto& part : tables) text += spacer() + part + "\n";
    if (chance(3)) text += "# the end";
    if (chance(3)) text = replaceAll(text, "\n", "\r\n");
    return text;
  }

 private:
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  bool chance(int oneIn) { return pick(oneIn) == 0; }
  std::string pickOf(std::initializer_list<const char*> options) { return *(options.begin() + pick(int(options.size()))); }
  void shuffle(std::vector<std::string>& parts) { std::shuffle(parts.begin(), parts.end(), random_); }
  std::string spacer() { return pickOf({"", "", "\n", "# a comment\n", "\n  # indented\n\n"}); }

  std::mt19937 random_;
};

TEST(CodexConfigProperty, GeneratedFilesKeepTheUsersKeysAndStayValid) {
  configGenerator generator(20260121);
  int checked = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string input = generator.next();
    // Some files arrive with an earlier update in them.
    if (i % 4 == 0) input = updateCodexConfig(input, "http://127.0.0.1:1/v1", "earlier").value_or(input);
    auto original = parsedFlat(input);
    ASSERT_TRUE(original.has_value()) << "the generator wrote invalid TOML:\n" << input;
    flatToml users = usersPart(*original);
    SCOPED_TRACE(input);

    auto once = updateCodexConfig(input, kBase, kModel);
    ASSERT_TRUE(once.has_value()) << once.error().message;
    auto updated = parsedFlat(*once);
    ASSERT_TRUE(updated.has_value()) << "update is not TOML:\n" << *once;
    EXPECT_EQ(usersPart(*updated), users) << *once;
    EXPECT_EQ((*updated)["model"], "string:gpt-5.5");
    EXPECT_EQ((*updated)["model_provider"], "string:halcyra_varevo");
    EXPECT_EQ((*updated)["model_providers\x1fhalcyra_varevo\x1f" "base_url"], "string:" + std::string(kBase));

    EXPECT_EQ(updateCodexConfig(*once, kBase, kModel).value_or(""), *once) << "not idempotent";

    std::string restored = removeHalcyraCodexConfig(*once);
    auto back = parsedFlat(restored);
    ASSERT_TRUE(back.has_value()) << "restore is not TOML:\n" << restored;
    EXPECT_EQ(*back, users) << restored;
    EXPECT_EQ(removeHalcyraCodexConfig(restored), restored);

    auto cleaned = parsedFlat(removeHalcyraCodexConfig(input));
    ASSERT_TRUE(cleaned.has_value()) << "removal is not TOML:\n" << removeHalcyraCodexConfig(input);
    for (const auto& [path, value] : users) EXPECT_EQ((*cleaned)[path], value) << path;
    ++checked;
  }
  EXPECT_EQ(checked, 1000);
}

}  // namespace
}  // namespace varevo
